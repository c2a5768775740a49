#pragma once
// The one place that maps an interface kind to its request handler.

#include <cstdint>
#include <memory>

#include "host/MessageHandler.h"

// A fresh handler of Kind for one request, or null when this build has none for that kind.
std::unique_ptr<TMessageHandler> CreateMessageHandler(std::int32_t Kind, TStatusSink* Memo);
