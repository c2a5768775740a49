/*
 * Turns an interface kind from 1 to 4 into a newly allocated handler that is given the caller's
 * status sink. Other numbers, 0 included, give a null pointer, so the caller must test the result
 * before using it.
 */
#include "host/MessageHandlerFactory.h"

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "hand/HandMessageHandlerUnit.h"
#include "member/MemberMessageHandlerUnit.h"
#include "police/PoliceMessageHandlerUnit.h"

std::unique_ptr<TMessageHandler> CreateMessageHandler(std::int32_t Kind, TStatusSink* Memo) {
    switch (Kind) {
        case 1:
            return std::make_unique<TDoorlockMessageHandler>(Memo);
        case 2:
            return std::make_unique<TPoliceMessageHandler>(Memo);
        case 3:
            return std::make_unique<TMemberMessageHandler>(Memo);
        case 4:
            return std::make_unique<THandMessageHandler>(Memo);
        default:
            return nullptr;
    }
}
