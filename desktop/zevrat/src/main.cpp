#include <zevrat/base/log.hpp>

int main()
{
    ZV_INFO("zevrat", "zevrat");
    return 0;
}
