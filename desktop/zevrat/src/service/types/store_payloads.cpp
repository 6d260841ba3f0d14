// The one unit that reads and writes `PlaybackMainMessage`: its snapshot and
// patch records instantiate the codecs of the whole store tree.

#include "service/types/payload.hpp"

#include <zevrat/store/store_json.hpp>

namespace zevrat::service {

Result<PlaybackMainMessage> PayloadCodec<PlaybackMainMessage>::decode(json::Value value)
{
    return json::from_value<PlaybackMainMessage>(std::move(value), payload_read_options);
}

Result<json::Value> PayloadCodec<PlaybackMainMessage>::encode(PlaybackMainMessage const& message)
{
    json::Value value = json::to_value(message);
    ZV_TRY_VOID(check_text(value));
    return value;
}

}
