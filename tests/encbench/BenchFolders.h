#pragma once
// The bench tool's test folders under Root: a lock-system folder "encoder" of the virtual encoder, and a
// working folder "work" whose info.ini names that folder's port 2. Header-only.

#include <filesystem>
#include <fstream>
#include <string>

#include "base/TextCodec.h"
#include "icdll/EncoderFolder.h"

class TBenchFolders {
public:
    static constexpr int InfoPort = 2;  // the port that the folders' info.ini names

    std::filesystem::path Root;

    std::filesystem::path EncoderDir() const { return Root / "encoder"; }
    std::filesystem::path WorkDir() const { return Root / "work"; }
    std::filesystem::path InfoIni() const { return WorkDir() / "info.ini"; }
    TEncoderFolder Encoder() const { return TEncoderFolder(EncoderDir()); }
    TCardSlot Slot(int Port = InfoPort) const { return Encoder().ReadSlot(Port); }

    // Makes both folders, with a blank card on the encoder's port 2.
    void MakeFolders() const {
        TEncoderFolder::Init(EncoderDir());
        std::filesystem::create_directory(WorkDir());
        WriteInfo(EncoderDir(), InfoPort);
        Put(TCardKind::Blank);
    }
    // info.ini of the working folder, from UTF-8 text, stored as GBK like the vendor's.
    void WriteInfo(const std::string& Utf8) const {
        std::ofstream(InfoIni(), std::ios::binary) << Utf8ToGbk(Utf8);
    }
    void WriteInfo(const std::filesystem::path& Folder, int Port) const {
        WriteInfo("[sys]\r\npath=" + Folder.string() + "\r\nport=" + std::to_string(Port) + "\r\n");
    }
    void Put(TCardKind Kind, const std::string& Data = {}) const {
        Encoder().UpdateSlot(InfoPort, [&](TCardSlot& slot) { slot.Put(Kind, Data); });
    }
    void Fault(TEncoderFault Value) const {
        Encoder().UpdateSlot(InfoPort, [&](TCardSlot& slot) { slot.Fault = Value; });
    }
};
