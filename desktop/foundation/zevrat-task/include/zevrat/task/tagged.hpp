#pragma once

// Task values made from described JSON types. A task value's own form (its
// fields, or its one variant) is a plain type with a `json::Describe`;
// `Tagged<Family, Form>` makes it a value of the family: it is the form (its
// members and its variant stay reachable as they are) and answers the form's
// described name as its type name. The readers below are the registrations'
// readers for such values; `read_no_value` is the reader of a family type of
// which no value exists (an enumeration without variants).
//
// Arguments need `task_affinity(Form const&)`, found beside the form.

#include <zevrat/json/json.hpp>
#include <zevrat/task/registry.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace zevrat::task {

namespace detail {

    template<typename Family, typename Form> class TaggedValue : public Family, public Form {
    public:
        static constexpr std::string_view name = json::Describe<Form>::def.name;

        TaggedValue() = default;
        TaggedValue(Form form)
            : Form(std::move(form))
        {
        }

        Form const& form() const { return *this; }
        Form& form() { return *this; }

        std::string_view type_name() const override { return name; }
        void write(json::TextSink& sink) const override { json::Codec<Form>::write(sink, form()); }
        void write(json::ValueSink& sink) const override { json::Codec<Form>::write(sink, form()); }

        bool operator==(TaggedValue const& other) const { return form() == other.form(); }
    };

}

template<typename Family, typename Form> class Tagged final : public detail::TaggedValue<Family, Form> {
public:
    using detail::TaggedValue<Family, Form>::TaggedValue;
};

template<typename Form> class Tagged<TaskArgs, Form> final : public detail::TaggedValue<TaskArgs, Form> {
public:
    using detail::TaggedValue<TaskArgs, Form>::TaggedValue;
    TaskAffinity affinity() const override { return task_affinity(this->form()); }
};

// Reads a record form from a tagged value's members.
template<typename Family, typename Form> Result<std::unique_ptr<Family>> read_tagged(json::Value const& members)
{
    ZV_TRY(auto form, json::from_value<Form>(members));
    return std::unique_ptr<Family>(std::make_unique<Tagged<Family, Form>>(std::move(form)));
}

// Reads an enumeration form: exactly one member, the variant's name.
template<typename Family, typename Form> Result<std::unique_ptr<Family>> read_tagged_enum(json::Value const& members)
{
    ZV_TRY_VOID(check_enum_members(Tagged<Family, Form>::name, members));
    return read_tagged<Family, Form>(members);
}

// `T::name` names a family type without values: every read fails.
template<typename Family, typename T> Result<std::unique_ptr<Family>> read_no_value(json::Value const& members)
{
    return no_variants_error(T::name, members);
}

}
