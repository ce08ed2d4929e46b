// The three byte hashes: the published vectors, golden values for every
// tail length, alignment, and reads confined to the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kiv.h"

namespace {

constexpr std::uint32_t start_value = 0x9E3779B9u;

struct expected {
    std::uint32_t fnv;
    std::uint32_t jenkins;
    std::uint32_t wang;
};

// All three functions on one input, checked against one row.
void expect_hashes(const void *data, std::uint32_t length, const expected &want)
{
    EXPECT_EQ(kiv_hash_fnv(data, length), want.fnv) << "fnv, length " << length;
    EXPECT_EQ(kiv_hash_jenkins(data, length), want.jenkins) << "jenkins, length " << length;
    EXPECT_EQ(kiv_hash_wang(data, length), want.wang) << "wang, length " << length;
}

TEST(Hash, PublishedVectors)
{
    struct row {
        const char *text;
        expected want;
    };
    const row rows[] = {
        {"", {start_value, start_value, start_value}},
        {"a", {0xE954CF08, 0xFEC14C22, 0xD0A2DDFF}},
        {"abc", {0x58756287, 0x71174A6E, 0x47D3E493}},
        {"abcd", {0x23CAAB59, 0x4B23092D, 0x7F4D3673}},
        {"abcdefghijkl", {0x29B2ECC1, 0x48D8930A, 0x6026C655}},
        {"abcdefghijklm", {0x50AA92C4, 0x07488463, 0x2C411F57}},
    };
    for (const row &r : rows)
        expect_hashes(r.text, static_cast<std::uint32_t>(std::strlen(r.text)), r.want);
}

// The input of the golden table: bytes of every size, half of them with the
// top bit set, so that a sign-extended byte or a misplaced one shows.
std::vector<unsigned char> pattern(std::size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i * 167 + 13);
    return bytes;
}

// Values of the hashes on the first `length` bytes of the pattern, from an
// independent transcription of the rules. Lengths 0 to 40 cover every
// remainder after 0 to 3 whole blocks of 12 bytes and of 4.
struct golden_row {
    std::uint32_t length;
    expected want;
};
const golden_row golden[] = {
    {   0, {0x9E3779B9, 0x9E3779B9, 0x9E3779B9}},
    {   1, {0xC554965C, 0x008E1FCC, 0x8C538A63}},
    {   2, {0x8C298F38, 0xD2610EC4, 0x8AECD5DA}},
    {   3, {0x086CB8D9, 0x7A5C1F2C, 0x8E9E2F08}},
    {   4, {0x1E2700C1, 0xC922CD16, 0x8C0D1578}},
    {   5, {0xDF65A3B8, 0xE65F189E, 0x4905638C}},
    {   6, {0x95010638, 0x9AC8E810, 0x250B3355}},
    {   7, {0x5F9DB7DD, 0x34C9C9FB, 0xAA356B89}},
    {   8, {0xC8477E79, 0xA935887A, 0x84939ECD}},
    {   9, {0x848BB874, 0x4199B94D, 0x987A029E}},
    {  10, {0x3FF39748, 0xD3649862, 0xFFB3B1EE}},
    {  11, {0x87780DC1, 0xAD6F2E3C, 0x6948E7FD}},
    {  12, {0x3CFE0221, 0xC665E2E2, 0x2E171D6F}},
    {  13, {0xC3DE5440, 0xE0CD32C8, 0x8D80D9DF}},
    {  14, {0x1EFF76D8, 0x9BFCB09D, 0xD36681EC}},
    {  15, {0xC32846D5, 0x22C501E4, 0x76159AB8}},
    {  16, {0x3B6636B9, 0x75BA6E58, 0x23728574}},
    {  17, {0x45E8368C, 0x6565EF46, 0xDEDF2199}},
    {  18, {0xB48E0A78, 0x48F312AB, 0xABA0BF82}},
    {  19, {0xEE9AD7C9, 0x98AAA1E7, 0x00F5145F}},
    {  20, {0x58C19B61, 0x8EC86458, 0x2042522B}},
    {  21, {0x30C7BDE8, 0x4802A902, 0xB01A5AFB}},
    {  22, {0xF26EC5F8, 0x38F08216, 0xD77194FC}},
    {  23, {0x4361194D, 0xE5F7F294, 0xB1E95E7B}},
    {  24, {0x54DAC479, 0x832F3D39, 0xFABE8337}},
    {  25, {0x6063CD24, 0x30981E76, 0x11224DE6}},
    {  26, {0x351C73E8, 0x42459960, 0x0B5E9A00}},
    {  27, {0x86CA7AF1, 0x6587D3DB, 0x89A256E3}},
    {  28, {0x8BBE9D41, 0x7B80843B, 0xEC09E0AD}},
    {  29, {0x0D114030, 0xEB002E4F, 0x132C4CFF}},
    {  30, {0x5A28FAD8, 0x260C2FA9, 0x259F08C8}},
    {  31, {0x3581FDC5, 0x73B18034, 0x216B0F23}},
    {  32, {0xBEA21539, 0xAACD003C, 0xCC5C2F46}},
    {  33, {0xED285CBC, 0xA666B7D4, 0x658BBC27}},
    {  34, {0x7E8912F8, 0x052B2FDA, 0xD9D2A6CB}},
    {  35, {0xF4C888F9, 0x0D258A23, 0xEB30F045}},
    {  36, {0x72AE4281, 0x25B5F3B5, 0x17404F10}},
    {  37, {0x9051F298, 0xC0CD537F, 0xB4D017F7}},
    {  38, {0xD900FE78, 0x5CDFF425, 0xE7792239}},
    {  39, {0x4B90ED7D, 0xDB0E4F98, 0xD81190C3}},
    {  40, {0xF8251BB9, 0x53737340, 0xEE6A2B65}},
    { 255, {0xE66BB165, 0xA8C4A9AF, 0x55708AE8}},
    {1000, {0x0EAB5A39, 0xE6C578A3, 0xDFA2D530}},
};

TEST(Hash, GoldenValuesForEveryRemainder)
{
    std::vector<unsigned char> bytes = pattern(1000);
    for (const golden_row &g : golden)
        expect_hashes(bytes.data(), g.length, g.want);
}

TEST(Hash, EmptyInputIsNotRead)
{
    expect_hashes(nullptr, 0, {start_value, start_value, start_value});
}

TEST(Hash, SameBytesAtEveryAlignment)
{
    std::vector<unsigned char> bytes = pattern(1000);
    std::vector<unsigned char> buffer(1000 + 8);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        std::memcpy(buffer.data() + offset, bytes.data(), bytes.size());
        for (const golden_row &g : golden) {
            SCOPED_TRACE(testing::Message() << "offset " << offset);
            expect_hashes(buffer.data() + offset, g.length, g.want);
        }
    }
}

// One readable page between two that cannot be touched at all: an input
// laid flush against either end of the readable page faults on any read
// past its last byte or before its first.
class fenced_page {
public:
    fenced_page()
    {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_ = info.dwPageSize;
        base_ = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, 3 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        ok_ = base_ != nullptr && VirtualProtect(base_, size_, PAGE_NOACCESS, &old) &&
              VirtualProtect(base_ + 2 * size_, size_, PAGE_NOACCESS, &old);
#else
        size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *map = mmap(nullptr, 3 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = map == MAP_FAILED ? nullptr : static_cast<unsigned char *>(map);
        ok_ = base_ != nullptr && mprotect(base_, size_, PROT_NONE) == 0 &&
              mprotect(base_ + 2 * size_, size_, PROT_NONE) == 0;
#endif
    }
    ~fenced_page()
    {
#ifdef _WIN32
        if (base_ != nullptr)
            VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_ != nullptr)
            munmap(base_, 3 * size_);
#endif
    }
    fenced_page(const fenced_page &) = delete;
    fenced_page &operator=(const fenced_page &) = delete;

    bool ok() const { return ok_; }
    unsigned char *begin() const { return base_ + size_; }
    unsigned char *end() const { return base_ + 2 * size_; }

private:
    unsigned char *base_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

TEST(Hash, ReadsNothingOutsideTheInput)
{
    fenced_page page;
    ASSERT_TRUE(page.ok());
    std::vector<unsigned char> bytes = pattern(32);
    for (const golden_row &g : golden) {
        if (g.length > 32)
            continue;
        unsigned char *at_end = page.end() - g.length;
        std::memcpy(at_end, bytes.data(), g.length);
        expect_hashes(at_end, g.length, g.want);
        std::memcpy(page.begin(), bytes.data(), g.length);
        expect_hashes(page.begin(), g.length, g.want);
    }
    // With nothing to read, even a pointer into the fence is not touched.
    expect_hashes(page.begin() - 1, 0, {start_value, start_value, start_value});
}

} // namespace
