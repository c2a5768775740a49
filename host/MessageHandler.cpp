#include "host/MessageHandler.h"

#include <exception>

#include "host/Globals.h"
#include "host/MessageFramer.h"

void SendDocument(TConnection& Connection, std::string_view Document, bool LogError) {
    try {
        Connection.Write(FrameMessage(Document));
    } catch (const std::exception& e) {
        if (LogError) WriteLog(e.what());
    }
}
