#pragma once

// The advice rules of the tour: each owns one advice id and says, from the
// tour variables, when to open its advice and when to close it. Two ordered
// lists hold them, one for the global advices (the application's `advices`)
// and one for the advices of each open project; the order is the order in
// which they are asked. A rule joins the tour by being put in its list; the
// tour actor itself does not change.
//
// By convention a rule's advice carries the rule's own id: the actor records
// a creation under the advice's id and finds rules by theirs.

#include "process/main/runtime/actors/tour/variables.hpp"

#include <zevrat/store/store.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::actors::tour {

struct GlobalRuleContext {
    TourVariables const& variables;
};

struct ProjectRuleContext {
    std::string const& project_id;
    ProjectTourVariables const& project;
    TourVariables const& variables;
};

class AdviceGlobalRule {
public:
    virtual ~AdviceGlobalRule() = default;
    virtual std::string id() const = 0;
    // The advice to open now, if any.
    virtual std::optional<store::Advice> advice(GlobalRuleContext const&) const = 0;
    // Whether the open advice of this rule's id should close now.
    virtual bool should_close(GlobalRuleContext const&) const = 0;
};

class AdviceProjectRule {
public:
    virtual ~AdviceProjectRule() = default;
    virtual std::string id() const = 0;
    virtual std::optional<store::Advice> advice(ProjectRuleContext const&) const = 0;
    virtual bool should_close(ProjectRuleContext const&) const = 0;
};

using AdviceGlobalRules = std::vector<std::shared_ptr<AdviceGlobalRule const>>;
using AdviceProjectRules = std::vector<std::shared_ptr<AdviceProjectRule const>>;

// The application's lists, built on first use and read-only afterwards. No
// rule is defined yet: both are empty.
AdviceGlobalRules const& ADVICE_GLOBAL_RULES();
AdviceProjectRules const& ADVICE_PROJECT_RULES();

}
