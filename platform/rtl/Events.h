#pragma once
// Method events: an empty std::function is never called.
#include <cstdint>
#include <functional>

class TObject;

using TNotifyEvent = std::function<void(TObject* Sender)>;
// AData belongs to the caller unless the event's owner says otherwise.
using TDataEvent = std::function<void(TObject* Sender, void* AData, int32_t ASize)>;
