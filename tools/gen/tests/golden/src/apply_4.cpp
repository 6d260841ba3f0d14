// Generated from tools/gen/tests/mini.schema. Do not edit.

#include <zevrat/store/generated/patches.hpp>
#include <zevrat/store_core/patch.hpp>

namespace mini {

using namespace ::zevrat::store_core;

}
