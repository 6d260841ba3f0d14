#pragma once

// What the main process sends to a `source_detect` service: an enumeration
// without variants. No value exists, so nothing is ever sent and every payload
// the service receives fails to read (see PayloadCodec). Written by hand: the
// schema format has no enumeration without variants.

namespace zevrat::service {

struct SourceDetectMainMessage {
    SourceDetectMainMessage() = delete;
};

}
