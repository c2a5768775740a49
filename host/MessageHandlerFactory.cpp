#include "host/MessageHandlerFactory.h"

#include "doorlock/DoorlockMessageHandlerUnit.h"

std::unique_ptr<TMessageHandler> CreateMessageHandler(std::int32_t Kind, TStatusSink* Memo) {
    switch (Kind) {
        case 1:
            return std::make_unique<TDoorlockMessageHandler>(Memo);
        default:
            return nullptr;
    }
}
