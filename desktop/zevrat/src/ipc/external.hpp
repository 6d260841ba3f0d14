#pragma once

// The request a second instance hands to the running one, one per `Payload`.

#include <zevrat/json/json.hpp>

#include <string>
#include <variant>

namespace zevrat::ipc {

namespace external {
    struct RequestOpenProject {
        std::string project_path;
        bool operator==(RequestOpenProject const&) const = default;
    };
    struct RequestOpenDeepLink {
        std::string deep_link;
        bool operator==(RequestOpenDeepLink const&) const = default;
    };
}

struct IpcExternalMessage : std::variant<external::RequestOpenProject, external::RequestOpenDeepLink> {
    using variant::variant;
};

}

template<> struct zevrat::json::Describe<zevrat::ipc::IpcExternalMessage> {
    static constexpr auto def = external("IpcExternalMessage",
        with_fields<ipc::external::RequestOpenProject>(
            "RequestOpenProject", "", field("project_path", &ipc::external::RequestOpenProject::project_path)),
        with_fields<ipc::external::RequestOpenDeepLink>(
            "RequestOpenDeepLink", "", field("deep_link", &ipc::external::RequestOpenDeepLink::deep_link)));
};
