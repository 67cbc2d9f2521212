// Recording files as the viewer reads them (ParseRecording), from whatever
// bytes: no crash, no leak, no allocation above 32 MB (set below), and
//  - a file that is taken has exactly the size its count says, 1 to 10 000
//    frames, every frame's settings in range and its bytes a frame, and
//    writing what was read gives the same bytes again (the format has one
//    way to say each thing, so nothing was read wrongly or left unchecked);
//    its frames go into a store as when the recording is opened;
//  - a file that is refused gives a message naming it, and no more room
//    was taken for frames than the file's size holds.
// Each input is read twice: as it is, and with the magic and every checksum
// made right, so that the fuzzer gets past them to the counts, settings and
// frames behind.
#include "CaptureStore.h"
#include "RecordingFile.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "fuzz_recording: %s\n", why);
    std::abort();
}

const QString kName = QStringLiteral("fuzzed.kxrec");

void Check(const QByteArray& data) {
    QString error;
    const auto rec = ParseRecording(data, kName, &error);
    if (!rec) {
        if (!error.startsWith(kName + QStringLiteral(": ")) || error.size() <= kName.size() + 2)
            Fail("a refusal without a message naming the file");
        return;
    }
    const qsizetype n = qsizetype(rec->frames.size());
    if (n < 1 || n > recording::kMaxFrames) Fail("a frame count out of range was taken");
    if (data.size() != recording::kHeaderLen + n * recording::kRecordLen) Fail("a size that disagrees was taken");
    if (qsizetype(rec->frames.capacity()) * recording::kRecordLen > data.size())
        Fail("more room for frames than the file holds");
    for (const RecordedFrame& f : rec->frames) {
        if (!SettingsInRange(f.settings)) Fail("settings out of range were taken");
        if (f.bytes[wire::kFrameMarker] != wire::kEndOfFrame || f.bytes[wire::kFrameChannel] > 2)
            Fail("a frame without its marker or channel was taken");
    }
    if (RecordingBytes(*rec) != data) Fail("writing what was read gives other bytes");
    CaptureStore store;
    store.SetCapacity(10000);
    for (const RecordedFrame& f : rec->frames)
        if (store.Restore(f.bytes, f.settings, f.arrivalUs) == CaptureStore::Taken::Refused)
            Fail("the store refused a frame the reader took");
    if (store.Size() < 1 || store.Size() > n) Fail("the store holds what it should not");
}

// The magic, the header's checksum and every whole record's checksum made
// right.
QByteArray Sealed(QByteArray b) {
    if (b.size() < recording::kHeaderLen) return b;
    auto* p = reinterpret_cast<std::uint8_t*>(b.data());
    std::memcpy(p, recording::kMagic, sizeof recording::kMagic);
    qToLittleEndian(std::uint32_t(crc32(0L, p, 28)), p + 28);
    for (qsizetype at = recording::kHeaderLen; at + recording::kRecordLen <= b.size(); at += recording::kRecordLen)
        qToLittleEndian(std::uint32_t(crc32(0L, p + at, 320)), p + at + 320);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // No allocation of the reader may come near the size of a file it
    // refuses unread: the largest recording is 3.2 MB, its frames some 4 MB.
    static std::vector<char*> args(*argv, *argv + *argc);
    static char limit[] = "-malloc_limit_mb=32";
    args.insert(args.begin() + 1, limit);
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::size_t(recording::kMaxFileLen) + 1) return 0;
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    Check(raw);
    Check(Sealed(raw));
    return 0;
}
