#pragma once
// The box of a dialog that has saved settings which start-up reads: they apply after a restart.

#include "base/FormReply.h"

inline TFormMessage RestartBox() {
    return {"请重新启动程序,以启用设置的参数！", "提示", TMessageIcon::Information};
}
