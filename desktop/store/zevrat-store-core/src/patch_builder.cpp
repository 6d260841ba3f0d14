/*
 * Defines the builders' fatal exit out of line, so the template header need not include the check
 * header.
 */
#include <zevrat/store_core/patch_builder.hpp>

#include <zevrat/base/check.hpp>

namespace zevrat::store_core {

void fail_committed_builder()
{
    zevrat::fatal("patch is None");
}

}
