// encbench: the bench tool for the card encoder library, with its native window on Windows. Settings from
// .\info.ini of the working folder.

#include <cstring>
#include <iostream>

#include "base/Os.h"
#include "encbench/win/Unit1.h"
#include "win/MessageBoxes.h"
#include "win/WinApplication.h"

namespace {
const char* const Help =
    "用法: encbench [--help]\n"
    "\n"
    "发卡器测试工具: "
    "在窗口中打开发卡器的串口，写客人卡、读卡、注销卡，每次的结果显示在提示框和按钮下的状态行中。\n"
    "设置取自当前工作文件夹中的 info.ini（[sys] 节: caption 窗口标题，path 门锁系统文件夹，port 端口号，\n"
    "library 发卡器库，host 与 keyfile 发卡器主机及其密钥文件，timeout 等待主机的秒数）；encbench "
    "只读不写它。\n"
    "\n"
    "  --help  显示本帮助并退出\n";
}  // namespace

int main(int argc, char** argv) {
    const Os::TUtf8Arguments utf8(argc, argv);
    Os::PrepareConsole();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << Help;
            return 0;
        }
    }
    LeaveOwnConsole();
    const TWinApplication application;
    SetApplicationTitle("encbench");
    TForm1 Form1;
    Form1.ShowModal();
    return 0;
}
