// Process messages as WebKit user messages: the message name is the user message's
// name, the argument list its parameters, a GVariant "av" whose items keep their types
// (b, i, d, s, or "ay" for text holding a NUL; "av" for a list, "a{sv}" for a
// dictionary, "()" for null). Both WebKit halves use this file, so it only relies on
// what the two WebKit libraries share.
#pragma once

#include <glib.h>

#include <memory>

#include "platform/engine/process_message.h"
#include "platform/engine/values.h"

typedef struct _WebKitUserMessage WebKitUserMessage;

namespace engine::webkit {

// The browser process's watchdog asks each page's process this now and then; the module
// answers at once, so a page whose process is stuck leaves it unanswered.
inline constexpr char kPingMessage[] = "engine-ping";

// A new user message holding a floating reference, as the WebKit send functions expect
// (they sink it).
WebKitUserMessage* EncodeProcessMessage(const ProcessMessage& msg);

// Null for a message without a name. Parameters of another shape read as an empty
// argument list, items of an unknown type as null: a message never fails to decode.
std::shared_ptr<ProcessMessage> DecodeProcessMessage(WebKitUserMessage* msg);

// The argument list alone, as a floating "av" variant, and back.
GVariant* EncodeList(const ListValue& list);
std::shared_ptr<ListValue> DecodeList(GVariant* variant);

}  // namespace engine::webkit
