// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

#include <zevrat/store/generated/json.hpp>
