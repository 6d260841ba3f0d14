#include "process/main/runtime/actors/tour/rules.hpp"

namespace zevrat::process::main::runtime::actors::tour {

AdviceGlobalRules const& ADVICE_GLOBAL_RULES()
{
    static AdviceGlobalRules const rules;
    return rules;
}

AdviceProjectRules const& ADVICE_PROJECT_RULES()
{
    static AdviceProjectRules const rules;
    return rules;
}

}
