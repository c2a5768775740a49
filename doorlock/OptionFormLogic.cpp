#include "doorlock/OptionFormLogic.h"

#include <cstddef>

#include "base/StrUtils.h"
#include "base/ThreadRules.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/RestartBox.h"

OptionForm::TFields OptionForm::FormCreate() {
    AssertMainThread();
    TFields fields{-1, Option->DoorlockType, Option->AppPath};
    for (std::size_t i = 0; i < PortNames.size(); ++i)
        if (SameText(PortNames[i], Option->PortName)) fields.PortIndex = static_cast<int>(i);
    return fields;
}

TFormReply OptionForm::OKBtnClick(const TFields& Fields) {
    AssertMainThread();
    const bool selected =
        Fields.PortIndex >= 0 && static_cast<std::size_t>(Fields.PortIndex) < PortNames.size();
    Option->PortName = selected ? PortNames[static_cast<std::size_t>(Fields.PortIndex)] : "";
    Option->DoorlockType = Fields.DoorlockType;
    Option->AppPath = Fields.AppPath;
    TFormReply reply;
    reply.Close = RunCaught(reply.Boxes, [] { Option->Save(); });
    if (reply.Close) reply.Boxes.push_back(RestartBox());
    return reply;
}
