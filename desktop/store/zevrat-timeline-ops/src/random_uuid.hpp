#pragma once

#include <string>

namespace zevrat::timeline_ops {

// A random version-4 UUID (RFC 4122 variant) from the operating system's random
// source, as 36 lowercase hexadecimal characters grouped 8-4-4-4-12.
std::string random_uuid();

}
