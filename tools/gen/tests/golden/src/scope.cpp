// Generated from tools/gen/tests/mini.schema. Do not edit.

#include <zevrat/store/generated/types.hpp>

namespace mini {

std::string const* Scope::shelf_id() const
{
    switch (value.index()) {
    case 2:
        return &std::get<2>(value).shelf_id;
    default:
        return nullptr;
    }
}

}
