// encbench: the bench tool for the card encoder library. One window; settings from .\info.ini of the
// working folder.

#include <QApplication>
#include <cstring>
#include <iostream>

#include "encbench/gui/Unit1.h"
#include "gui/MessageDialogs.h"
#include "gui/WindowApplication.h"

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
    "encbench 需要显示（图形桌面）；没有显示时它说明原因并以退出码 2 结束。\n"
    "\n"
    "  --help  显示本帮助并退出\n";
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << Help;
            return 0;
        }
    }
    const auto application = MakeApplication(
        argc, argv, "encbench",
        "encbench 只有窗口: 请在桌面上运行，或用 ssh -X 把窗口转到有显示的电脑；不开窗口检查发卡器: "
        "keybridge --check");
    LoadQtTranslations();  // without them Qt's own buttons stay English
    SetApplicationTitle(QStringLiteral("encbench"));
    TForm1 Form1;
    Form1.show();
    return application->exec();
}
