// kelFileAsBefore, kelReadFileText, kelMapFileText, kelReadText and
// kelReleaseText: whole texts in memory, read in by several threads or
// mapped, and the check that a file read is as it was.
#include "file_text.h"
#include "internal.h"
#include "parallel_for.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace kelread;

using namespace kelcore;

namespace {

// The first region kelReadText reads into; it doubles as it fills.
constexpr size_t FIRST_READ_BYTES = size_t(1) << 20;

std::atomic<uint64_t> textsHeld{0};

size_t pageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096;
}

// `bytes` rounded up to whole pages, or 0 when that would overflow.
size_t wholePages(size_t bytes)
{
    const size_t page = pageSize();
    if (bytes > SIZE_MAX - (page - 1))
        return 0;
    return (bytes + page - 1) / page * page;
}

// Fills `text` with the region whose byte `size` holds the closing blank.
void fillText(KelText* text, char* region, size_t regionSize, size_t size)
{
    text->data = region;
    text->size = size;
    text->mapping = region;
    text->mappingSize = regionSize;
    textsHeld++;
}


// A file's bytes are read in stripes of this size, side by side on the
// read's threads; files shorter than two stripes on one.
constexpr size_t READ_STRIPE_BYTES = size_t(1) << 20;

// What the stripes of one file read meet.
struct FileRead {
    int fd;
    char* region;
    size_t size;
    std::atomic<int> error{0};         // the errno of a failed read
    std::atomic<bool> shorter{false};  // the file ended before its size
};

// Reads stripe `task` of the file whole, as far as it goes.
void readStripe(void* context, size_t task, uint32_t)
{
    FileRead* read = static_cast<FileRead*>(context);
    size_t at = task * READ_STRIPE_BYTES;
    const size_t end = std::min(read->size, at + READ_STRIPE_BYTES);
    while (at < end) {
        const ssize_t got = pread(read->fd, read->region + at, end - at, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read->error = errno;
            return;
        }
        if (got == 0) {
            read->shorter = true;
            return;
        }
        at += size_t(got);
    }
}

// The size of the regular file `fd` and of a region that holds it and one
// byte more, once the readers' allocation allows the region: false, with
// errno set, where `fd` is no regular file (or an empty one, unless
// `empty`), the file is too large for memory, or a test fails the
// allocation.
bool fileRegion(int fd, bool empty, struct stat* status, size_t* size, size_t* regionSize)
{
    if (fstat(fd, status) != 0)
        return false;
    if (!S_ISREG(status->st_mode) || status->st_size < (empty ? 0 : 1)) {
        errno = EINVAL;
        return false;
    }
    *size = size_t(status->st_size);
    *regionSize = wholePages(*size + 1);
    if (*regionSize == 0 || uint64_t(status->st_size) != uint64_t(*size)) {
        errno = EFBIG;
        return false;
    }
    if (!kelAllocationAllowed()) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

}  // namespace

KelFileRead kelread::kelFileAsBefore(int fd, const struct stat& before, uint64_t size)
{
    char beyond;
    ssize_t more;
    while ((more = pread(fd, &beyond, 1, off_t(size))) < 0 && errno == EINTR) {
    }
    struct stat after;
    if (more < 0 || fstat(fd, &after) != 0)
        return KEL_FILE_FAILED;
    // A file renamed over or removed meanwhile (the atomic save of every
    // editor) keeps its bytes: only its count of links and with it its time
    // of change moved. Any other change of that time may come with bytes
    // written and the time of their change set back.
    const bool statusSame = (before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
                             before.st_ctim.tv_nsec == after.st_ctim.tv_nsec) ||
                            before.st_nlink != after.st_nlink;
    const bool same = before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                      before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && statusSame;
    return more == 0 && same ? KEL_FILE_READ : KEL_FILE_CHANGED;
}


KelFileRead kelread::kelReadFileText(int fd, uint32_t threads, KelText* text)
{
    KEL_ASSERT(text);
    // Step 1: the file's bytes and one more, in memory of our own.
    struct stat before;
    size_t size, regionSize;
    if (!fileRegion(fd, true, &before, &size, &regionSize))
        return KEL_FILE_FAILED;
    char* region = static_cast<char*>(
        mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (region == MAP_FAILED)
        return KEL_FILE_FAILED;
    if (threads >= HUGE_PAGE_THREADS || regionSize <= HUGE_PAGE_FEW_THREADS_TEXT_BYTES)
        kelAdviseHugePages(region, regionSize);
    auto fail = [&](int error) {
        munmap(region, regionSize);
        errno = error;
        return KEL_FILE_FAILED;
    };

    // Step 2: read it, in stripes side by side.
    FileRead read{fd, region, size};
    const size_t stripes = (size + READ_STRIPE_BYTES - 1) / READ_STRIPE_BYTES;
    kelParallelFor(stripes, stripes > 1 ? threads : 1, readStripe, &read);
    if (read.error)
        return fail(read.error);

    // Step 3: the file must not have changed meanwhile: cut shorter, grown
    // or written to.
    const KelFileRead unchanged = kelFileAsBefore(fd, before, size);
    if (unchanged == KEL_FILE_FAILED)
        return fail(errno);
    if (read.shorter || unchanged == KEL_FILE_CHANGED) {
        munmap(region, regionSize);
        return KEL_FILE_CHANGED;
    }

    // Step 4: the blank after the end, and the text read-only from now on.
    region[size] = ' ';
    mprotect(region, regionSize, PROT_READ);
    fillText(text, region, regionSize, size);
    return KEL_FILE_READ;
}

KelFileRead kelread::kelMapFileText(int fd, KelText* text)
{
    KEL_ASSERT(text);
    // Step 1: reserve the file's pages and one byte more.
    struct stat status;
    size_t size, regionSize;
    if (!fileRegion(fd, false, &status, &size, &regionSize))
        return KEL_FILE_FAILED;
    char* region = static_cast<char*>(
        mmap(nullptr, regionSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (region == MAP_FAILED)
        return KEL_FILE_FAILED;
    auto fail = [&] {
        const int error = errno;
        munmap(region, regionSize);
        errno = error;
        return KEL_FILE_FAILED;
    };
    // Step 2: lay the file over the front of it, private and read-only, so
    // that no memory is committed for it. Its pages are the page cache's:
    // no huge-page advice, which concerns fresh anonymous memory.
    if (mmap(region, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED)
        return fail();
    // Step 3: the blank after the end, in the file's last page (which becomes
    // a private copy) or in the page after it.
    char* blankPage = region + size / pageSize() * pageSize();
    if (mprotect(blankPage, pageSize(), PROT_READ | PROT_WRITE) != 0)
        return fail();
    region[size] = ' ';
    mprotect(blankPage, pageSize(), PROT_READ);
    madvise(region, size, MADV_WILLNEED);
    fillText(text, region, regionSize, size);
    return KEL_FILE_READ;
}

bool kelread::kelReadText(int fd, size_t limit, KelText* text)
{
    KEL_ASSERT(text);
    // The region never grows past the pages that hold one byte more than
    // the limit and the blank.
    const size_t largest = wholePages(limit < SIZE_MAX / 2 ? limit + 2 : SIZE_MAX / 2);
    size_t regionSize = std::min(FIRST_READ_BYTES, largest);
    if (!kelAllocationAllowed()) {
        errno = ENOMEM;
        return false;
    }
    void* region = mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return false;
    auto fail = [&](int error) {
        munmap(region, regionSize);
        errno = error;
        return false;
    };
    size_t size = 0;
    for (;;) {
        // Keep one byte free for the blank; double the region when full.
        if (regionSize - size < 2) {
            if (regionSize == largest)
                return fail(EFBIG);  // only for limits the address space cannot hold
            const size_t larger = regionSize <= largest / 2 ? regionSize * 2 : largest;
            if (!kelAllocationAllowed())
                return fail(ENOMEM);
            void* grown = mremap(region, regionSize, larger, MREMAP_MAYMOVE);
            if (grown == MAP_FAILED)
                return fail(errno);
            region = grown;
            regionSize = larger;
        }
        const ssize_t got = read(fd, static_cast<char*>(region) + size, regionSize - 1 - size);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        size += size_t(got);
        if (size > limit)
            return fail(EFBIG);
    }
    static_cast<char*>(region)[size] = ' ';
    mprotect(region, regionSize, PROT_READ);
    fillText(text, static_cast<char*>(region), regionSize, size);
    return true;
}

void kelread::kelReleaseText(KelText* text)
{
    KEL_ASSERT(text);
    if (text->mapping) {
        munmap(text->mapping, text->mappingSize);
        textsHeld--;
    }
    text->data = nullptr;
    text->size = 0;
    text->mapping = nullptr;
    text->mappingSize = 0;
}

uint64_t kelread::kelTextsHeldForTesting()
{
    return textsHeld.load();
}
