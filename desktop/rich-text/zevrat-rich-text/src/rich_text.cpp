#include <zevrat/rich_text/rich_text.hpp>
