// Runs wavtool on files made by the WAV library and checks the frames it
// leaves, its exit status and its messages.
#include <covarne/Covarne2005.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KitTestSupport.h"

namespace {

using kittest::Quote;
using kittest::Wide;

// Frames per second of every file Make writes, so a plain number of seconds and an `s` count
// convert simply: 0.005 s is frame 5.
constexpr int kRate = 1000;
// Frames per channel in every made file; the edit cases below count their runs against these 20
// frames.
constexpr int kFrames = 20;

// What one run of the tool left behind: its exit status, or -1 when it did not exit normally, and
// all it wrote to standard output and standard error.
struct Result {
    int status = -1;
    std::string out, err;
};

// Reads a whole file as bytes; a file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Wavtool : public ::testing::Test {
protected:
    // Every test works in its own scratch folder; without it no relative file name in a command
    // would resolve.
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }

    // `args` is a shell word list; the tool runs in the scratch folder.
    Result Run(const std::string& args, const std::string& env = "") {
        // The shell first changes into the scratch folder, so names like f.wav in `args` resolve
        // there, and puts the `env` assignments before the tool so they reach only its process;
        // both streams go to files in that same folder, which each run overwrites.
        const std::string cmd = "cd " + Quote(dir_.path()) + " && " + env + " " + Quote(WAVTOOL_EXE) + " " + args +
                                " >" + Quote(dir_.File("out")) + " 2>" + Quote(dir_.File("err"));
        Result r;
        const int st = std::system(cmd.c_str());
        // std::system returns a wait status; a run ended by a signal has no exit code and is
        // reported as -1, which no expected status matches.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // Read after the shell has finished, so the files hold the run's whole output.
        r.out = Slurp(dir_.File("out"));
        r.err = Slurp(dir_.File("err"));
        return r;
    }

    // Frame i of channel c holds (c + 1) * 1000 + i: every frame tells where it came from.
    std::string Make(const std::string& name, int channels, int bits = 16) {
        // The right channel is passed only for two-channel files; one-channel files get the left
        // values alone.
        std::vector<double> l(kFrames), r(kFrames);
        const double unit = bits == 16 ? 1.0 / 32760 : 1.0 / 127;
        // 16-bit files carry left values from 1000 and right values from 2000, 8-bit files left
        // values from 10, each plus the frame index; Expected is given the same left bases.
        for (int i = 0; i < kFrames; ++i) {
            l[i] = ((bits == 16 ? 1000 : 10) + i + 0.5) * unit;  // the half survives the truncation
            r[i] = ((bits == 16 ? 2000 : 50) + i + 0.5) * unit;
        }
        const std::string path = dir_.File(name);
        // Passing no right channel is how this helper makes its one-channel files.
        wav_.Save(Wide(path).c_str(), l.data(), channels == 2 ? r.data() : nullptr, kFrames, bits, kRate);
        return path;
    }

    // Channel 0 of every frame, as the library reads it (file units).
    std::vector<int> Left(const std::string& path) {
        // A path the library cannot read gives 0 frames and so an empty vector, which differs from
        // any run list that is not empty.
        const int n = wav_.GetN(Wide(path).c_str());
        if (n == 0) return {};
        std::vector<double> l(n), r(n);
        // Both channels are loaded but only the left is returned; after a failed load the
        // zero-initialised buffers are what come back.
        EXPECT_GT(wav_.Load(Wide(path).c_str(), 0, n, l.data(), r.data()), 0);
        // Loaded values are fractions of full scale; multiplying by 128 or 32768 and truncating
        // turns them back into stored integers, so frame 3 of a 16-bit made file must come back as
        // 1003 for the edit cases to pass.
        const int scale = wav_.GetBits(Wide(path).c_str()) == 8 ? 128 : 32768;
        std::vector<int> v;
        for (double x : l) v.push_back(static_cast<int>(x * scale));
        return v;
    }

    // Scratch folder holding the test files and the captured output of each run.
    kittest::TempDir dir_;
    // Library instance used both to make the inputs and to read back what the tool wrote.
    Covarne2005 wav_;
};

// The expected file as runs of the original frames [from, from + len), or silence (from = -1).
struct Span {
    // `from` is a frame index of the file Make wrote, or -1 for silent frames; `len` counts
    // frames.
    int from, len;
};
// Expands runs into the left-channel values Left should return: {{0,3},{-1,2},{3,17}} with base
// 1000 gives 1000, 1001, 1002, 0, 0, 1003 up to 1019, 22 values in all; silence is expected as 0
// at both widths.
std::vector<int> Expected(std::vector<Span> runs, int base) {
    std::vector<int> v;
    for (const Span& r : runs)
        for (int i = 0; i < r.len; ++i) v.push_back(r.from < 0 ? 0 : base + r.from + i);
    return v;
}

TEST_F(Wavtool, EditsMoveTheFramesTheyName) {
    struct Case {
        const char* args;
        std::vector<Span> runs;
    };
    // A plain number is seconds and an `s` suffix counts frames, so at 1000 frames/s `0.005 0.002`
    // names the same frames as `5s 2s`; insert accepts the end as position, a missing length runs
    // to the end, and zero lengths keep all 20 frames.
    const Case cases[] = {
        {"insert f.wav 3s 2s", {{0, 3}, {-1, 2}, {3, 17}}},
        {"insert f.wav 0.005 0.002", {{0, 5}, {-1, 2}, {5, 15}}},
        {"insert f.wav 20s 1s", {{0, 20}, {-1, 1}}},
        {"delete f.wav 2s 3s", {{0, 2}, {5, 15}}},
        {"delete f.wav 15s", {{0, 15}}},
        {"delete f.wav 0 0.020", {}},
        {"silence f.wav 4s 2s", {{0, 4}, {-1, 2}, {6, 14}}},
        {"silence f.wav 0.018", {{0, 18}, {-1, 2}}},
        {"append-silence f.wav 3s", {{0, 20}, {-1, 3}}},
        {"insert f.wav 3s 0", {{0, 20}}},
        {"delete f.wav 0s 0s", {{0, 20}}},
    };
    // Make rewrites f.wav for each case and width, so no edit sees another's result; the 8-bit
    // files are mono and the 16-bit ones stereo.
    for (const Case& c : cases) {
        for (int bits : {16, 8}) {
            SCOPED_TRACE(std::string(c.args) + (bits == 8 ? " (8 bits)" : " (16 bits)"));
            const std::string f = Make("f.wav", bits == 8 ? 1 : 2, bits);
            const Result r = Run(c.args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // A successful edit names its file on standard output; the rest of that message is not
            // checked here.
            EXPECT_NE(r.out.find("f.wav: "), std::string::npos) << r.out;
            EXPECT_EQ(Left(f), Expected(c.runs, bits == 8 ? 10 : 1000));
        }
    }
}

TEST_F(Wavtool, RateRestatesTheRateAndKeepsTheSamples) {
    const std::string f = Make("f.wav", 2);
    const std::vector<int> before = Left(f);
    // Only the header changes: the same 20 frames at 500 frames/s last 20 / 500 = 0.040 s.
    const Result r = Run("rate f.wav 500");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f.wav: rate 1000 -> 500 frames/s; 20 frames now last 0.040 s\n");
    EXPECT_EQ(wav_.GetSr(Wide(f).c_str()), 500);
    EXPECT_EQ(Left(f), before);
    tagWAVEFILEHEADER2005 h;
    // 44 is the data offset of the canonical header Make writes.
    ASSERT_EQ(wav_.GetWaveInfo(Wide(f).c_str(), &h), 44);
    const std::string bytes = Slurp(f);
    int byteRate;
    // Offset 28 of that header holds the byte rate, which for 2 channels of 16 bits must be 500 ×
    // 4 = 2000; the copy reads it in host order, which matches the file on a little-endian
    // machine.
    std::memcpy(&byteRate, bytes.data() + 28, 4);
    EXPECT_EQ(byteRate, 500 * 4);
}

// A floating-point file and an ADPCM one: "RIFF", "WAVE", fmt with tag 3 or 2, an empty data chunk.
const std::string kFloatWav("RIFF\44\0\0\0WAVEfmt \20\0\0\0\3\0\1\0\100\37\0\0\0\175\0\0\4\0\40\0data\0\0\0\0", 44);
const std::string kAdpcmWav("RIFF\44\0\0\0WAVEfmt \20\0\0\0\2\0\1\0\100\37\0\0\0\175\0\0\4\0\40\0data\0\0\0\0", 44);

TEST_F(Wavtool, InfoTellsContainerKindAndChunks) {
    Make("a.wav", 2);
    const std::string b = Make("b.wav", 1, 8);
    // Appends a 12-byte chunk after the data, so info must list it after data as LIST (4 bytes).
    std::ofstream(b, std::ios::app | std::ios::binary) << std::string("LIST\4\0\0\0abcd", 12);
    std::ofstream(dir_.File("float.wav"), std::ios::binary) << kFloatWav;
    std::ofstream(dir_.File("adpcm.wav"), std::ios::binary) << kAdpcmWav;
    Result r = Run("info a.wav b.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    // Data sizes follow from the frames: 20 frames × 4 bytes is 80 for 16-bit stereo, 20 × 1 is 20
    // for 8-bit mono.
    EXPECT_EQ(r.out,
              "a.wav: RIFF/WAVE, 16-bit integer PCM, 2 channels, 1000 frames/s, 20 frames, 0.020 s, data at byte 44\n"
              "  chunks: fmt (16 bytes), data (80 bytes)\n"
              "b.wav: RIFF/WAVE, 8-bit integer PCM, 1 channel, 1000 frames/s, 20 frames, 0.020 s, data at byte 44\n"
              "  chunks: fmt (16 bytes), data (20 bytes), LIST (4 bytes)\n");
    // What the library does not read is told as far as it can be, and named on standard error.
    r = Run("info a.wav missing.wav float.wav adpcm.wav");
    // One unreadable file makes the whole run end with status 1, while the readable files are
    // still described.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("a.wav: RIFF/WAVE"), std::string::npos);
    EXPECT_NE(r.out.find("float.wav: RIFF/WAVE, 32-bit floating point, 1 channel, 8000 frames/s, 0 frames, 0.000 s, "
                         "data at byte 44\n  chunks: fmt (16 bytes), data (0 bytes)\n"),
              std::string::npos)
        << r.out;
    // For a format the library does not read, info prints what the fmt chunk states, without a
    // frame count or duration.
    EXPECT_NE(r.out.find("adpcm.wav: RIFF/WAVE, 32-bit format 0x0002, 1 channel, 8000 frames/s\n"
                         "  chunks: fmt (16 bytes), data (0 bytes)\n"),
              std::string::npos)
        << r.out;
    // Errors come in argument order: missing.wav's message opens standard error and adpcm.wav's
    // starts a later line.
    EXPECT_EQ(r.err.rfind("wavtool info: missing.wav: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nwavtool info: adpcm.wav: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("neither PCM nor IEEE float"), std::string::npos) << r.err;
}

// Times mean what they mean to sox: the frames sox keeps with `trim 0 T` are
// those `wavtool delete F T` keeps, and `trim T` keeps what `delete F 0 T` keeps.
TEST_F(Wavtool, TimesCutWhereSoxCuts) {
    if (!kittest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string src = dir_.File("src.wav");
    // 90 s of 16-bit stereo noise at 8000 frames/s: long enough for mm:ss.
    ASSERT_TRUE(kittest::RunShell("sox -R -n -r 8000 -c 2 -b 16 " + Quote(src) + " synth 90 whitenoise"));
    // 0:1:02.000125 is 62.000125 s, exactly frame 496001 at 8000 frames/s; 0.0000625 is half a
    // frame, 0.0001875 one and a half and 0.00006 is 0.48 of a frame, so these cases pin down how
    // a time between frames is rounded.
    const std::string cases[] = {"0.5",  ".25",           "1",         "8000s",     "1s",     "0s", "0:01.5",
                                 "1:00", "0:1:02.000125", "0.0000625", "0.0001875", "0.00006"};
    for (const std::string& t : cases) {
        for (bool front : {false, true}) {
            SCOPED_TRACE(t + (front ? ": trim T" : ": trim 0 T"));
            const std::string want = dir_.File("sox.wav"), got = dir_.File("got.wav");
            // sox makes the reference file: `trim 0 T` keeps the first T, which the tool matches
            // by deleting from T to the end, and `trim T` drops the first T, which the tool
            // matches with `delete F 0 T`.
            ASSERT_TRUE(
                kittest::RunShell("sox " + Quote(src) + " " + Quote(want) + " trim " + (front ? "" : "0 ") + t));
            // Each run edits a fresh copy of the source, so the cases do not build on each other.
            std::filesystem::copy_file(src, got, std::filesystem::copy_options::overwrite_existing);
            const Result r = Run(std::string("delete got.wav ") + (front ? "0 " : "") + t);
            ASSERT_EQ(r.status, 0) << r.err;
            const int n = wav_.GetN(Wide(want).c_str());
            ASSERT_EQ(wav_.GetN(Wide(got).c_str()), n);
            // Both buffers start zeroed and are filled at the same offsets, left from 0 and right
            // from n + 1, so equal vectors mean equal samples in both channels.
            std::vector<short> a(2 * n + 2), b(2 * n + 2);
            wav_.Load(Wide(want).c_str(), 0, n, a.data(), a.data() + n + 1);
            wav_.Load(Wide(got).c_str(), 0, n, b.data(), b.data() + n + 1);
            EXPECT_TRUE(a == b);
        }
    }
}

// 8-bit silence is the level 128 in every channel, whatever the channel count;
// a finished edit reports success.
TEST_F(Wavtool, SilenceOfFilesOfMoreChannels) {
    if (!kittest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    struct Case {
        const char* args;
        int at, length, framesAfter;  // the silent frames and the frame count afterwards
    };
    // sox writes 0.1 s at 8000 frames/s, 800 frames: `800s` inserts at the very end, and `0.0995`
    // is frame 796, so silence to the end covers the last 4 frames.
    const Case cases[] = {
        {"insert t.wav 400s 10s", 400, 10, 810},    {"insert t.wav 800s 10s", 800, 10, 810},
        {"append-silence t.wav 10s", 800, 10, 810}, {"silence t.wav 100s 10s", 100, 10, 800},
        {"silence t.wav 0.0995", 796, 4, 800},
    };
    const std::string t = dir_.File("t.wav");
    for (int bits : {8, 16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.args) + (bits == 8 ? " (8 bits)" : " (16 bits)"));
            // The file is remade for each case, so framesAfter counts from 800.
            ASSERT_TRUE(kittest::RunShell("sox -R -n -r 8000 -c 3 -b " + std::to_string(bits) + " " + Quote(t) +
                                          " synth 0.1 sine 440 sine 660 sine 880"));
            // GetImgSz takes a narrow path; measured before the edit to compare image sizes
            // afterwards.
            const int before = wav_.GetImgSz(t.c_str());
            const Result r = Run(c.args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            ASSERT_EQ(wav_.GetN(Wide(t).c_str()), c.framesAfter);
            // Bytes per frame of three channels: 3 at 8 bits, 6 at 16.
            const int align = 3 * bits / 8;
            std::string image(static_cast<size_t>(c.framesAfter * align), '\0');
            // The data image is read raw, so the check sees stored bytes, where 8-bit silence is
            // 0x80 in each sample and 16-bit silence is zero bytes.
            wav_.GetImg(t.c_str(), reinterpret_cast<unsigned char*>(&image[0]), static_cast<int>(image.size()));
            EXPECT_EQ(image.substr(static_cast<size_t>(c.at * align), static_cast<size_t>(c.length * align)),
                      std::string(static_cast<size_t>(c.length * align), bits == 8 ? '\x80' : '\0'));
            // The frames around the silence are sound (no other frame became silent).
            EXPECT_NE(image.substr(static_cast<size_t>((c.at - 1) * align), static_cast<size_t>(align)),
                      std::string(static_cast<size_t>(align), bits == 8 ? '\x80' : '\0'));
            // The image grows by exactly the inserted frames, e.g. 10 × 6 = 60 bytes for a 16-bit
            // insert, and not at all for silence.
            EXPECT_EQ(static_cast<int>(image.size()) - before, (c.framesAfter - 800) * align);
        }
    }
}

// A UTF-8 name reaches its file whether the locale spells it or not (the C locale knows only ASCII).
TEST_F(Wavtool, Utf8NamesInAnyLocale) {
    // The new name is spelled as UTF-8 bytes, and the command below names it with the same bytes.
    const std::string plain = Make("plain.wav", 1), utf8 = dir_.File("t\xc3\xabst.wav");
    std::filesystem::rename(plain, utf8);
    for (const char* locale : {"C", "C.UTF-8"}) {
        // LC_ALL is set only for the tool's process, through Run's env prefix.
        const Result r = Run("append-silence t\xc3\xabst.wav 1s", std::string("LC_ALL=") + locale);
        EXPECT_EQ(r.status, 0) << locale << ": " << r.err;
    }
    // Renamed back so the library is asked only about an ASCII path.
    std::filesystem::rename(utf8, plain);
    // Each run appended 1 s, one frame at 1000 frames/s, so 20 frames became 22.
    EXPECT_EQ(wav_.GetN(Wide(plain).c_str()), kFrames + 2);
}

TEST_F(Wavtool, RefusedEditsLeaveTheFileAsItWas) {
    struct Case {
        const char* args;
        int status;
        const char* message;  // part of standard error
    };
    // Status 1 is a refusal about the file, 2 a malformed command line; the message need only
    // occur somewhere in standard error. Adding 2147483640 frames to 20 passes 2^31 - 1 =
    // 2147483647.
    const Case cases[] = {
        {"insert f.wav 21s 1s", 1, "f.wav: position 21s is frame 21, past the end (20 frames)"},
        {"delete f.wav 20s 1s", 1, "f.wav: position 20s is frame 20, not before the end"},
        // A plain number is seconds, as in sox: 8 s are 8000 frames at 1000 frames/s.
        {"delete f.wav 8 8", 1, "f.wav: position 8 is frame 8000, not before the end (20 frames)"},
        {"silence f.wav 18s 5s", 1, "f.wav: frames 18 to 22 pass the end"},
        {"insert f.wav 1s 2147483640s", 1, "f.wav: the file would hold more than 2^31 - 1 frames"},
        {"delete f.wav x", 2, "position \"x\""},
        {"delete f.wav 1.5s", 2, "position \"1.5s\": NNNs counts whole samples"},
        {"delete f.wav 8000.0s", 2, "position \"8000.0s\": NNNs counts whole samples"},
        {"delete f.wav 1:75", 2, "position \"1:75\": minutes and seconds after a colon run from 0 to 59"},
        {"delete f.wav 0 +1", 2, "length \"+1\""},
        {"delete f.wav 1e3", 2, "position \"1e3\""},
        {"delete f.wav 5.", 2, "position \"5.\""},
        {"delete f.wav 1::2", 2, "position \"1::2\""},
        {"delete f.wav 1:2:3:4", 2, "position \"1:2:3:4\""},
        {"delete f.wav 0x10", 2, "position \"0x10\""},
        {"delete f.wav \"\"", 2, "position \"\""},
        {"delete f.wav \" 1\"", 2, "position \" 1\""},
        {"delete f.wav 8000S", 2, "position \"8000S\""},
        {"delete f.wav 99999999999s", 2, "position \"99999999999s\" is too long"},
        {"delete f.wav 999:00:00", 2, "position \"999:00:00\" is too long"},
        {"insert f.wav 1s -2", 2, "unknown option -2"},
        {"rate f.wav 0", 2, "rate \"0\""},
        {"rate f.wav 99999999999", 2, "rate \"99999999999\""},
        {"insert f.wav 1s", 2, "too few arguments"},
        {"append-silence f.wav 1s 2s", 2, "too many arguments"},
        {"crop f.wav", 2, "unknown command \"crop\""},
        {"append-silence text.wav 1s", 1, "text.wav: not a RIFF/WAVE file"},
        {"append-silence adpcm.wav 1s", 1, "adpcm.wav: the samples are neither PCM nor IEEE float (format tag 2)"},
        {"silence missing.wav 0", 1, "missing.wav: no such file"},
        {"info .", 1, ".: the path names a directory"},
    };
    const std::string f = Make("f.wav", 2);
    // A text file long enough to hold a header, so it is refused for its content.
    std::ofstream(dir_.File("text.wav")) << "not a sound file, but long enough to be read as a header\n";
    // An ADPCM file: "RIFF", "WAVE", fmt with tag 2, an empty data chunk.
    std::ofstream(dir_.File("adpcm.wav"), std::ios::binary) << kAdpcmWav;
    // chunk.wav is named by no case; its bytes are checked anyway, so no refused command may touch
    // a file other than the one it names.
    const std::string chunk = Make("chunk.wav", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Bytes are read before each case and compared after, so any case that wrote to either
        // file fails.
        const std::string before = Slurp(f), beforeChunk = Slurp(chunk);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused command prints nothing on standard output.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Slurp(f) == before);
        EXPECT_TRUE(Slurp(chunk) == beforeChunk);
    }
}

// Chunks after the data stay after it; bytes after the frames that are no chunk
// (here a download cut inside a frame) do not stop edits that grow the file.
TEST_F(Wavtool, FilesFromOtherProgramsCanBeEdited) {
    const std::string chunk = Make("chunk.wav", 1);
    std::ofstream(chunk, std::ios::app | std::ios::binary) << std::string("LIST\4\0\0\0abcd", 12);
    // The edits run in turn on the same file, +1, +2 and -1 frame, so 20 frames end as 22, and
    // after each the LIST chunk must still be the last 12 bytes.
    for (const char* args : {"append-silence chunk.wav 1s", "insert chunk.wav 3s 2s", "delete chunk.wav 0 1s"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string b = Slurp(chunk);
        EXPECT_EQ(b.substr(b.size() - 12), std::string("LIST\4\0\0\0abcd", 12));
    }
    EXPECT_EQ(wav_.GetN(Wide(chunk).c_str()), kFrames + 2);

    const std::string full = Make("full.wav", 2);
    const std::string cut = dir_.File("t.wav");
    // Keeps the 44-byte header, 10 whole stereo frames of 4 bytes and 3 bytes of an eleventh,
    // while the header still declares 20 frames.
    std::ofstream(cut, std::ios::binary) << Slurp(full).substr(0, 44 + 4 * 10 + 3);
    for (const char* args : {"silence t.wav 2s 5s", "append-silence t.wav 5s"}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    }
    // 10 whole frames, a silence that changes no count and 5 appended frames make 15: the partial
    // frame is not counted.
    EXPECT_EQ(wav_.GetN(Wide(cut).c_str()), 15);
}

TEST_F(Wavtool, HelpForTheWholeAndEachCommand) {
    // --help exits 0 and prints the usage on standard output, listing every command with its FILE
    // argument.
    Result r = Run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: wavtool COMMAND", 0), 0u) << r.out;
    for (const char* cmd : {"info", "insert", "delete", "silence", "append-silence", "rate"}) {
        SCOPED_TRACE(cmd);
        EXPECT_NE(r.out.find(std::string("  ") + cmd + " FILE"), std::string::npos);
        const Result c = Run(std::string(cmd) + " --help");
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out.rfind(std::string("usage: wavtool ") + cmd + " FILE", 0), 0u) << c.out;
    }
    // With no arguments the usage goes to standard error with status 2, as for other command-line
    // errors.
    r = Run("");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: wavtool"), std::string::npos);
}

}  // namespace
