#include "host/AboutFormLogic.h"

#include "host/InterfaceKind.h"
#include "host/ProcessState.h"

AboutForm::TTexts AboutForm::FormCreate() {
    TTexts texts{"关于...", "", "版本 1.0.0.0", "Copyright © 2024 keybridge", "keybridge 开发组"};
    const TInterfaceKind* kind = FindInterfaceKind(InterfaceKind);
    if (kind != nullptr && !kind->Title.empty()) {
        texts.Caption = "关于 " + std::string(kind->Title);
        texts.lblAppTitle = kind->Title;
    }
    return texts;
}
