#include "app/HeadlessFrontEnd.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "base/DateTime.h"
#include "base/Os.h"
#include "base/ThreadRules.h"
#include "host/InterfaceKind.h"
#include "host/Listener.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"

void THeadlessFrontEnd::Run() {
    AssertMainThread();
    SetProcessDateTimeFormats();
    const TInterfaceKind* kind = FindInterfaceKind(InterfaceKind);
    if (kind == nullptr)
        throw std::runtime_error("接口类型 " + std::to_string(InterfaceKind) + " 没有监听服务器");
    TListenerSettings settings = ListenerSettingsFor(*kind);
    settings.ShareRegistry = true;  // with the kind's own links
    TListener listener(*this, std::move(settings));
    // Without a listener nothing can be served: StartServer has logged the error and shown it on the
    // status output; main reports it on standard error and ends with exit code 1.
    listener.StartServer();
    const std::string address = "监听地址: " + listener.Address();
    ReportStatus(TStatusPart::Listener, address);
    PrintStatusReport();
    if (FStarted) {
        WriteLog(address);  // the log's start line names the port asked for, which may be 0
        FStarted();
    }

    Os::TStopWait().Wait();
    try {
        listener.StopServer();
    } catch (const std::exception& e) {  // a connection outlived the stop limit
        WriteLog(e.what());
        std::cerr << "keybridge: " << TLogFile::Defanged(e.what()) << std::endl;
        EndIfWorkRemains();
    }
}

void THeadlessFrontEnd::AppendStatusLine(const std::string& Line) {
    AssertMainThread();
    std::cout << TLogFile::Defanged(Line) << std::endl;
}
