// Covarne: reads, writes and edits RIFF/WAVE files of integer PCM (8, 16, 24 and 32
// bits) and IEEE float (32 and 64 bits), of any number of channels.
//
// Every member that touches a file takes its path, opens the file and closes it
// again before it returns. Queries answer 0 and edits -1 on failure; GetLastError
// then tells why.
//
// Formats: where a member takes `bits`, 8, 16, 24 and 32 ask for integer PCM and
// Covarne2005::Float32 (-32) and Float64 (-64) for IEEE float (64 alone means float
// too: there is no 64-bit integer format). An edit of an existing
// file writes in the file's own format: `bits` must be its width (what GetBits
// reports: 32 or 64 for a float file) or, for a float file, the float value of that
// width. Integer samples read as s * 2^-(bits-1) (8 bits: (b - 128) * 2^-7) and float
// samples as stored. 8 and 16 bits are written as x * 127 + 128 and x * 32760,
// truncated and limited; 24 and 32 bits as x * 2^(bits-1), rounded to nearest and
// limited; floats as given. Silence is zero bytes: the format's zero (for 8 bits,
// the byte 0).
//
// left/right members read and write channels 0 and 1 (a file of more channels
// delivers channel 0 only); the Interleaved members carry every channel, frame after
// frame, in one array of frames x channels values.
#ifndef COVARNE_COVARNE2005_H
#define COVARNE_COVARNE2005_H

#include <cstdint>

#define COVARNE_API __attribute__((visibility("default")))

// The canonical 44-byte RIFF/WAVE header, laid out in memory as it lies on disk
// (little-endian host). The four identifiers hold their ASCII bytes in reading
// order, so "RIFF" reads as the word 0x46464952.
struct COVARNE_API tagWAVEFILEHEADER2005 {
    std::uint32_t riffId;    // "RIFF"
    std::int32_t riffSize;   // file length - 8
    std::uint32_t waveId;    // "WAVE"
    std::uint32_t fmtId;     // "fmt "
    std::int32_t fmtSize;    // 16
    std::int16_t formatTag;  // 1: PCM, 3: IEEE float
    std::int16_t channels;
    std::int32_t sampleRate;  // frames per second
    std::int32_t byteRate;    // sampleRate * blockAlign
    std::int16_t blockAlign;  // bytes per frame
    std::int16_t bitsPerSample;
    std::uint32_t dataId;   // "data"
    std::int32_t dataSize;  // bytes of sample data
};
static_assert(sizeof(tagWAVEFILEHEADER2005) == 44, "the header record is the 44 bytes on disk");

namespace covarne {
namespace platform {
class File;
}
namespace detail {
struct Access;
struct State;
}  // namespace detail
}  // namespace covarne

class COVARNE_API Covarne2005 {
public:
    Covarne2005();
    Covarne2005(const Covarne2005& other);
    ~Covarne2005();
    Covarne2005& operator=(const Covarne2005& other);

    // `bits` values that ask for IEEE float samples.
    static constexpr short Float32 = -32;
    static constexpr short Float64 = -64;

    // Format queries: 0 when the file is missing, not a RIFF/WAVE file or neither PCM
    // nor IEEE float. The record of a float file has format tag 3.
    int CheckFile(const wchar_t* path);
    int GetWaveInfo(const wchar_t* path, tagWAVEFILEHEADER2005* header);
    int GetSr(const wchar_t* path);
    int GetCh(const wchar_t* path);
    int GetBits(const wchar_t* path);
    int GetN(const wchar_t* path);
    // Float32 or Float64 as `bits` gives format tag 3 and a width of 32 or 64.
    void MakeHeader(tagWAVEFILEHEADER2005* header, int frames, short channels, short bits, int sampleRate);
    void ResetHeader(tagWAVEFILEHEADER2005* header);
    char* GetVersion(bool numeric);
    // Why the last call failed: 0 after a success, else a code whose text goes to
    // `text` (cut to `size` - 1 characters and terminated; null for the code alone).
    int GetLastError(wchar_t* text, int size);

    // Loading: bytes of sample data read, or 0.
    int Load(const wchar_t* path, int start, int count, double* left, double* right);
    int Load(const wchar_t* path, int start, int count, short* left, short* right);
    bool Mount(wchar_t* path);
    void UnMount();
    double GetValue(int index, short channel);
    // Every channel of `count` frames from `start` on into `samples` (count x channels
    // values, frame after frame); past the end of the file zeros. Bytes read, or 0.
    int LoadInterleaved(const wchar_t* path, int start, int count, double* samples);

    // Writing new files.
    // The header's bitsPerSample and formatTag (3 for float) choose the conversion.
    void MakeImage(unsigned char* image, double* left, double* right, int frames, tagWAVEFILEHEADER2005* header);
    void MakeImage(unsigned char* image, double* samples, int frames, tagWAVEFILEHEADER2005* header);
    void Save(const wchar_t* path, double* left, double* right, int frames, int bits, int sampleRate);
    void Save(const wchar_t* path, double* left, double* right, int frames, int sampleRate);
    void Save(const wchar_t* path, double* samples, int frames, short bits, int sampleRate);
    void Save(const wchar_t* path, double* samples, int frames, int sampleRate);
    // A new file of `frames` frames of `channels` channels from `samples` (frames x
    // channels values, frame after frame). The frame count, or -1.
    int SaveInterleaved(const wchar_t* path, const double* samples, int frames, int channels, int bits, int sampleRate);

    // Edits in place: the frame count afterwards, or -1.
    int SaveAdd(wchar_t* path, double* left, double* right, int frames, int sampleRate, short bits);
    int SaveAdd(wchar_t* path, double* samples, int frames, int sampleRate, short bits);
    int AddSilence(wchar_t* path, int frames);
    int SaveOW(wchar_t* path, double* left, double* right, int start, int count, int sampleRate, short bits);
    int SaveOW(wchar_t* path, double* samples, int start, int count, int sampleRate, short bits);
    int MakeSilence(wchar_t* path, int start, int count, short channels, int sampleRate, short bits);
    int SaveSr(wchar_t* path, int sampleRate);  // the previous sample rate, or -1
    int Insert(wchar_t* path, int start, int count);
    int Delete(wchar_t* path, int start, int count);
    int SaveRep(wchar_t* path, double* left, double* right, int start, int oldFrames, int newFrames, int sampleRate,
                short bits);
    int SaveRep(wchar_t* path, double* samples, int start, int oldFrames, int newFrames, int sampleRate, short bits);
    // SaveAdd and SaveOW of interleaved frames of `channels` channels, which must be
    // the file's (or make the new file's, with `bits` and `sampleRate`).
    int SaveAddInterleaved(const wchar_t* path, const double* samples, int frames, int channels, int sampleRate,
                           int bits);
    int SaveOWInterleaved(const wchar_t* path, const double* samples, int start, int count, int channels,
                          int sampleRate, int bits);

    // Raw bytes as stored; narrow paths are passed to the file system unchanged.
    int GetOffset(const char* path);
    int GetHeaderSz(const char* path);
    int GetImgSz(const char* path);
    void GetHeader(const char* path, unsigned char* dst, int size);
    void GetImg(const char* path, unsigned char* dst, int size);

private:
    using File = covarne::platform::File;
    friend struct covarne::detail::Access;  // the library's own steps, kept out of this header

    int _check_file(File* stream);
    int _get_wave_info(File* stream, tagWAVEFILEHEADER2005* header);
    void _load(int start, int count);
    int _save_over_write(wchar_t* path, double* left, double* right, int start, int count, int sampleRate, short bits,
                         bool write);
    // Kept for the interface (the class has always exported them); nothing calls them.
    void _get_memory_2bytes(unsigned char* p, short* value);
    void _get_memory_4bytes(unsigned char* p, int* value);
    void _set_memory_2bytes(unsigned char* p, short value);
    void _set_memory_4bytes(unsigned char* p, int value);
    bool _path_exist(wchar_t* path, bool wantDirectory);
    bool _zero_img_copy(File* file, long long bytes);
    bool _create_tmp_file_name(char* name, int room, File* file);
    bool _file_img_copy(File* dst, File* src, long long bytes);

    unsigned char* m_pZeroBlock;
    unsigned char* m_pCopyBuffer;
    int m_nZeroBlockSize;  // kept for the interface: written, never read
    int m_nCopyBufferSize;
    int m_nDataOffset;
    int m_nFrames;
    tagWAVEFILEHEADER2005 m_hdrLast;  // kept for the interface: written, never read (m_pState has the inspection)
    wchar_t m_szMountPath[260];
    tagWAVEFILEHEADER2005 m_hdrMount;
    int m_nMountFrames;
    int m_nWinFirst;
    int m_nWinLast;
    int m_nWinCapacity;
    double* m_pWinLeft;
    double* m_pWinRight;

    // The last error and the whole of the last inspection.
    covarne::detail::State* m_pState;
};

#endif
