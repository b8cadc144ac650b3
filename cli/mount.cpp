// `zorv mount` on Linux: a read-only FUSE file system (libfuse 3) with one file per pair.

#define FUSE_USE_VERSION 312

#include "cli/mount.h"

#include "cli/render.h"
#include "platform/core/hash.h"
#include "platform/core/process.h"
#include "split/image_checksum.h"
#include "split/pair_names.h"
#include "split/pair_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* FUSE_DEVICE = "/dev/fuse";
/// The images never change while mounted: the kernel may keep names, sizes and pages.
constexpr double ATTRIBUTE_SECONDS = 3600;

/// Readers of one pair for the file system's threads: each read takes an idle one.
class CReaderPool
{
public:
    /// Opens `count` readers of `first`'s pair, sharing its index; false, with the reason.
    bool Fill(std::unique_ptr<CPairReader> first, unsigned count, CString& error)
    {
        m_readers.push_back(std::move(first));
        while (m_readers.size() < count)
        {
            auto reader = std::make_unique<CPairReader>();
            if (reader->OpenSame(*m_readers.front()) != JobOutcome::Succeeded)
            {
                error = reader->GetErrorText();
                return false;
            }
            m_readers.push_back(std::move(reader));
        }
        for (auto& reader : m_readers)
            m_idle.push_back(reader.get());
        return true;
    }
    CPairReader& Any() { return *m_readers.front(); }

    CPairReader* Take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [this] { return !m_idle.empty(); });
        CPairReader* reader = m_idle.back();
        m_idle.pop_back();
        return reader;
    }
    void Give(CPairReader* reader)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_idle.push_back(reader);
        }
        m_freed.notify_one();
    }

private:
    std::vector<std::unique_ptr<CPairReader>> m_readers;
    std::vector<CPairReader*> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_freed;
};

struct MountedImage
{
    std::string name; ///< the image's base name: the mode file's, less ".mode"
    CString modePath;
    std::unique_ptr<CReaderPool> pool;
    ULONGLONG size = 0;
    struct timespec modified
    {
    };
};

struct MountState
{
    std::vector<MountedImage> images;
    uid_t uid = 0;
    gid_t gid = 0;
    struct timespec mounted
    {
    };
};

MountState& State()
{
    return *static_cast<MountState*>(fuse_get_context()->private_data);
}

/// The image at `path` ("/NAME"); null for any other path.
MountedImage* FindImage(const char* path)
{
    if (*path != '/')
        return nullptr;
    for (MountedImage& image : State().images)
        if (image.name == path + 1)
            return &image;
    return nullptr;
}

// The file system's calls. Errors are negative errno values, as libfuse expects.

void* OnInit(struct fuse_conn_info*, struct fuse_config* config)
{
    config->kernel_cache = 1;
    config->entry_timeout = ATTRIBUTE_SECONDS;
    config->attr_timeout = ATTRIBUTE_SECONDS;
    config->negative_timeout = ATTRIBUTE_SECONDS;
    return fuse_get_context()->private_data;
}

int OnGetAttr(const char* path, struct stat* st, struct fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    const MountState& state = State();
    st->st_uid = state.uid;
    st->st_gid = state.gid;
    if (std::strcmp(path, "/") == 0)
    {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        st->st_mtim = st->st_ctim = st->st_atim = state.mounted;
        return 0;
    }
    const MountedImage* image = FindImage(path);
    if (!image)
        return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(image->size);
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_mtim = image->modified;
    st->st_ctim = image->modified;
    st->st_atim = image->modified;
    return 0;
}

int OnReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const MountedImage& image : State().images)
        fill(buffer, image.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int OnOpen(const char* path, struct fuse_file_info* info)
{
    MountedImage* image = FindImage(path);
    if (!image)
        return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    info->fh = static_cast<uint64_t>(image - State().images.data());
    info->keep_cache = 1;
    return 0;
}

int OnRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info)
{
    if (offset < 0)
        return -EINVAL;
    MountedImage& image = State().images.at(info->fh);
    CPairReader* reader = image.pool->Take();
    UINT got = 0;
    const bool ok =
        reader->Read(static_cast<ULONGLONG>(offset), buffer, static_cast<UINT>(size), got);
    // Seen in the foreground; a detached file system has no terminal to tell.
    if (!ok)
        ReportError(image.name.c_str(), reader->GetErrorText());
    image.pool->Give(reader);
    return ok ? static_cast<int>(got) : -EIO;
}

int OnStatFs(const char*, struct statvfs* st)
{
    std::memset(st, 0, sizeof *st);
    st->f_bsize = SECTOR_SIZE;
    st->f_namemax = 255;
    st->f_files = State().images.size();
    return 0;
}

struct fuse_operations Operations()
{
    struct fuse_operations operations
    {
    };
    operations.init = OnInit;
    operations.getattr = OnGetAttr;
    operations.readdir = OnReadDir;
    operations.open = OnOpen;
    operations.read = OnRead;
    operations.statfs = OnStatFs;
    return operations;
}

/// The SHA-1 of the whole image `reader` gives; false, with the reader's reason, when a read
/// fails or the observer stops it.
bool ImageSha1(CPairReader& reader, IOperationObserver& observer, CString& sha1, CString& error)
{
    CImageHashes hashes(HashSet::Sha1Only);
    std::vector<BYTE> buffer(1 << 20);
    ULONGLONG offset = 0;
    UINT got = 0;
    bool ok;
    while ((ok = observer.KeepGoing()) &&
           (ok = reader.Read(offset, buffer.data(), static_cast<UINT>(buffer.size()), got)) &&
           got != 0)
    {
        hashes.Update(buffer.data(), got);
        offset += got;
    }
    if (!ok)
    {
        error = observer.KeepGoing() ? reader.GetErrorText() : CString("interrupted");
        return false;
    }
    sha1 = hashes.Finish().sha1;
    return true;
}

/// --check: an image with an IMAGE.sha1 beside its pair must match it.
bool CheckImage(MountedImage& image, bool quiet, IOperationObserver& observer)
{
    const CString imagePath = ImagePathForMode(image.modePath);
    const CString sidecar = BaseName(ChecksumPathForImage(imagePath));
    CString expected, actual, error;
    switch (ReadChecksumFile(CFileSystem::Disk(), imagePath, expected, error))
    {
    case ChecksumFileState::Absent:
        if (!quiet)
            std::printf("%s: no %s, not checked\n", image.name.c_str(), sidecar.c_str());
        return true;
    case ChecksumFileState::Unreadable:
    case ChecksumFileState::Malformed:
        ReportError(image.modePath, error);
        return false;
    case ChecksumFileState::Read:
        break;
    }
    if (!ImageSha1(image.pool->Any(), observer, actual, error))
    {
        ReportError(image.modePath, error);
        return false;
    }
    if (actual != expected)
    {
        ReportError(image.modePath, CString("the image's SHA-1 is ") + actual + ", not " +
                                        expected + " as " + sidecar + " says; it is not mounted");
        return false;
    }
    if (!quiet)
        std::printf("%s: SHA-1 matches %s\n", image.name.c_str(), sidecar.c_str());
    return true;
}

/// Opens every pair; false after reporting each one that cannot be shown.
bool OpenPairs(const std::vector<CString>& pairs, const CommandOptions& options, MountState& state,
               IOperationObserver& observer)
{
    bool ok = true;
    for (const CString& mode : pairs)
    {
        if (!observer.KeepGoing())
            return false;
        if (!IsModePath(mode))
        {
            ReportError(mode, "not a .mode file");
            ok = false;
            continue;
        }
        MountedImage image;
        image.name = BaseName(ImagePathForMode(mode)).str();
        image.modePath = mode;
        auto reader = std::make_unique<CPairReader>();
        if (reader->Open(mode) != JobOutcome::Succeeded)
        {
            ReportError(mode, reader->GetErrorText());
            ok = false;
            continue;
        }
        image.size = reader->GetImageSize();
        // As many readers as the machine can keep busy (reads of the data file may wait, too).
        const unsigned readers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        image.pool = std::make_unique<CReaderPool>();
        CString error;
        if (!image.pool->Fill(std::move(reader), readers, error))
        {
            ReportError(mode, error);
            ok = false;
            continue;
        }
        bool clash = false;
        for (const MountedImage& other : state.images)
        {
            if (other.pool->Any().GetModeId() == image.pool->Any().GetModeId())
                ReportError(mode, CString("the same pair as ") + other.modePath);
            else if (other.name == image.name)
                ReportError(mode,
                            CString("its image has the same name as that of ") + other.modePath);
            else
                continue;
            clash = true;
        }
        struct stat st
        {
        };
        if (::stat(mode, &st) == 0)
            image.modified = st.st_mtim;
        if (clash || (options.check && !CheckImage(image, options.quiet, observer)))
        {
            ok = false;
            continue;
        }
        state.images.push_back(std::move(image));
    }
    return ok;
}

bool MountPointUsable(const CString& path)
{
    struct stat st
    {
    };
    if (::stat(path, &st) != 0)
    {
        ReportError(path, std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode))
    {
        ReportError(path, "not a folder; the mount point must be one");
        return false;
    }
    struct stat device
    {
    };
    if (::stat(FUSE_DEVICE, &device) != 0 || !S_ISCHR(device.st_mode))
    {
        ReportError(FUSE_DEVICE, "FUSE is not available on this machine (no FUSE device; is the "
                                 "fuse3 package installed and the fuse module loaded?)");
        return false;
    }
    return true;
}

/// Mounts, serves until unmounted (fusermount3 -u, or a signal in the foreground), unmounts.
int Serve(MountState& state, const CString& mountPoint, bool foreground)
{
    // libfuse parses the mount options; the file system is read-only to every caller.
    char program[] = "zorv";
    char dashO[] = "-o";
    char mountOptions[] = "ro,default_permissions,fsname=zorv,subtype=zorv";
    char* argv[] = {program, dashO, mountOptions, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    const struct fuse_operations operations = Operations();
    struct fuse* fuse = fuse_new(&args, &operations, sizeof operations, &state);
    fuse_opt_free_args(&args);
    if (!fuse)
    {
        ReportError(mountPoint, "FUSE refused the file system (see above)");
        return 1;
    }
    int status = 1;
    // libfuse unmounts by this name, after the detached process left its folder: a full path.
    char* fullPath = ::realpath(mountPoint, nullptr);
    if (!fullPath || fuse_mount(fuse, fullPath) != 0)
        ReportError(mountPoint, "could not mount there (see above)");
    else
    {
        struct fuse_session* session = fuse_get_session(fuse);
        if (fuse_daemonize(foreground ? 1 : 0) == 0 && fuse_set_signal_handlers(session) == 0)
        {
            // A signal (a positive result) ends the loop as an unmount does: cleanly.
            status = fuse_loop_mt(fuse, nullptr) >= 0 ? 0 : 1;
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(fuse);
    }
    std::free(fullPath);
    fuse_destroy(fuse);
    return status;
}
} // namespace

int RunMount(const std::vector<CString>& paths, const CommandOptions& options,
             IOperationObserver& observer)
{
    const std::vector<CString> pairs(paths.begin(), paths.end() - 1);
    const CString& mountPoint = paths.back();
    MountState state;
    state.uid = getuid();
    state.gid = getgid();
    clock_gettime(CLOCK_REALTIME, &state.mounted);
    if (!OpenPairs(pairs, options, state, observer) || !MountPointUsable(mountPoint))
        return 1;
    std::fflush(stdout);
    // libfuse handles the signals while it serves, but only those nobody handles yet: give them
    // back, then look once more for an interrupt that came before.
    InstallInterruptHandler(nullptr);
    if (!observer.KeepGoing())
        return 1;
    return Serve(state, mountPoint, options.foreground);
}
