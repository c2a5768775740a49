#include "host/MessageHandler.h"

#include <exception>

#include "host/WriteLog.h"
#include "wire/MessageFramer.h"

void SendDocument(TConnection& Connection, std::string_view Document, bool LogError) {
    AwaitOwnLogEntries();  // what the request logged is in the file before the PMS sees the answer
    try {
        Connection.Write(FrameMessage(Document));
    } catch (const std::exception& e) {
        if (LogError) WriteLog(e.what());
    }
}

void LogRequest(const std::string& Text) {
    WriteLog("收到消息: \r\n" + Text);
}

void LogResponse(const std::string& Document) {
    WriteLog("返回数据:" + Document);
    WriteLog("完成一次操作");
}
