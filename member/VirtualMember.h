#pragma once
// The virtual member-card device. The card on the device lives in a state folder (member/MemberFolder.h)
// that the virtual-device tool, tests and operators change while the device runs; every call but
// ShowOptions and Reset is noted in the folder's journal, the card's password as "***".
//
// WriteMemberCard stores the number, the three texts and the channel on the card; ReadMemberCard returns
// the card's number, password, expiry date, holder and points (ReadFlag and Channel are only noted);
// PrintMemberCard keeps the card number and text of the print for the tool's show. Texts are kept byte
// for byte. Each fails without a card (a failed read returns empty texts). With the folder's fault "fail"
// the three fail and change nothing; with "error" every call but ShowOptions and Reset raises
// std::runtime_error, as does a folder that cannot be read or written. Open, Close and Beep change
// nothing.
//
// Thread-safe: each call runs on the device's own thread (TDeviceGate) and holds the folder's file lock,
// so threads and other processes may use the device and its folder at once. A call that takes longer than
// the device's limit (the folder locked by another process) fails the way a broken device fails: the card
// operations return false (a read with empty texts), Open, Close and Beep raise EDeviceUnavailable.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "host/BaseMemberUnit.h"
#include "host/DeviceFolderFormLogic.h"
#include "host/DeviceGate.h"
#include "member/MemberFolder.h"

class TVirtualMember : public TBaseMember {
public:
    // Limit: how long a call may take, and a caller wait for its turn.
    explicit TVirtualMember(std::filesystem::path Folder,
                            std::chrono::milliseconds Limit = std::chrono::seconds(20));

    void ShowOptions() override;
    void Open() override;
    void Close() override;
    void Beep() override;
    bool WriteMemberCard(const std::string& CardNo, const std::string& CardText1,
                         const std::string& CardText2, const std::string& CardText3, int Channel) override;
    bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                        std::string& GuestName, std::string& Score, int Channel) override;
    bool PrintMemberCard(const std::string& CardNo, const std::string& PrintText) override;

private:
    void Signal(const char* Operation);

    // Runs Body as the operation Entry on the device's thread; false when the device did not answer in time.
    bool CardOperation(TJournalEntry Entry,
                       std::function<bool(TMemberState&, std::vector<std::string>&)> Body);

    const std::shared_ptr<const TMemberFolder> FFolder;  // shared with calls that outlive their caller
    TDeviceGate FGate;
};

// The dialog that ShowOptions opens: the device's folder.
inline constexpr TDeviceFolderDialog MemberFolderDialog{.Caption = "会员卡接口配置",
                                                        .Section = "MemberOption"};

// Set by the desktop build to open the member-card option dialog; ShowOptions does nothing while it is
// empty.
extern std::function<void()> ShowMemberOptionDialog;
