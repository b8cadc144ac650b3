// `zorv mount` on Linux: a read-only FUSE file system (libfuse 3) with one file per pair and one
// per member of each archive.

#define FUSE_USE_VERSION 312

#include "cli/mount.h"

#include "archive/archive_ops.h"
#include "archive/archive_path.h"
#include "archive/archive_reader.h"
#include "archive/shared_reader.h"
#include "cli/render.h"
#include "platform/core/hash.h"
#include "platform/core/process.h"
#include "split/image_checksum.h"
#include "split/pair_names.h"
#include "split/pair_reader.h"

#include <algorithm>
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

/// An archive shown by the file system, read by its threads through one shared reader.
struct MountedArchive
{
    CString path;
    CArchiveReader reader;
    std::unique_ptr<CSharedReader> shared; ///< once checked, over `reader`
    struct timespec modified
    {
    };
};

/// A file of the mount: a pair's image, or an archive's member.
struct ShownFile
{
    std::string folder; ///< empty at the top
    std::string name;
    ULONGLONG size = 0;
    struct timespec modified
    {
    };
    MountedImage* image = nullptr;
    MountedArchive* archive = nullptr;
    UINT member = 0;
};

struct MountState
{
    /// The archives' decoded extents, a few for all of them; outlives their readers.
    CExtentCache cache;
    std::vector<MountedImage> images;
    std::vector<std::unique_ptr<MountedArchive>> archives;
    std::vector<ShownFile> files;
    std::vector<std::string> folders; ///< one per archive when several are shown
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

/// The file at `path` ("/NAME" or "/FOLDER/NAME"); null for any other path.
ShownFile* FindFile(const char* path)
{
    if (*path != '/')
        return nullptr;
    const std::string_view rest(path + 1);
    const std::size_t slash = rest.find('/');
    const std::string_view folder = slash == rest.npos ? std::string_view() : rest.substr(0, slash);
    const std::string_view name = slash == rest.npos ? rest : rest.substr(slash + 1);
    for (ShownFile& file : State().files)
        if (file.folder == folder && file.name == name)
            return &file;
    return nullptr;
}

/// The folder at `path`: "" for the mount's top, else an archive's; false for any other path.
bool FindFolder(const char* path, std::string& folder)
{
    if (std::strcmp(path, "/") == 0)
    {
        folder.clear();
        return true;
    }
    for (const std::string& name : State().folders)
        if (path[0] == '/' && name == path + 1)
        {
            folder = name;
            return true;
        }
    return false;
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
    std::string folder;
    if (FindFolder(path, folder))
    {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = folder.empty() ? 2 + state.folders.size() : 2;
        st->st_mtim = st->st_ctim = st->st_atim = state.mounted;
        return 0;
    }
    const ShownFile* file = FindFile(path);
    if (!file)
        return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(file->size);
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_mtim = file->modified;
    st->st_ctim = file->modified;
    st->st_atim = file->modified;
    return 0;
}

int OnReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags)
{
    std::string folder;
    if (!FindFolder(path, folder))
        return FindFile(path) ? -ENOTDIR : -ENOENT;
    const auto flags = static_cast<fuse_fill_dir_flags>(0);
    fill(buffer, ".", nullptr, 0, flags);
    fill(buffer, "..", nullptr, 0, flags);
    if (folder.empty())
        for (const std::string& name : State().folders)
            fill(buffer, name.c_str(), nullptr, 0, flags);
    for (const ShownFile& file : State().files)
        if (file.folder == folder)
            fill(buffer, file.name.c_str(), nullptr, 0, flags);
    return 0;
}

int OnOpen(const char* path, struct fuse_file_info* info)
{
    std::string folder;
    if (FindFolder(path, folder))
        return -EISDIR;
    ShownFile* file = FindFile(path);
    if (!file)
        return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    info->fh = static_cast<uint64_t>(file - State().files.data());
    info->keep_cache = 1;
    return 0;
}

/// Reads member bytes through the archive's shared reader; a damaged extent fails the whole read.
int ReadMember(const ShownFile& file, char* buffer, size_t size, ULONGLONG offset)
{
    MountedArchive& archive = *file.archive;
    UINT got = 0;
    ArchiveResult failure;
    // FUSE asks for a few MiB at most; bounded, the count stays a UINT and the result an int.
    const auto count = static_cast<UINT>(std::min<size_t>(size, 1u << 30));
    if (!archive.shared->ReadAt(file.member, offset, buffer, count, got, failure))
    {
        // Seen in the foreground; a detached file system has no terminal to tell.
        ReportError(archive.path, failure.message);
        return -EIO;
    }
    return static_cast<int>(got);
}

int OnRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info)
{
    if (offset < 0)
        return -EINVAL;
    const ShownFile& file = State().files.at(info->fh);
    if (file.archive)
        return ReadMember(file, buffer, size, static_cast<ULONGLONG>(offset));
    MountedImage& image = *file.image;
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
    st->f_files = State().files.size();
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

/// --check: every member of an archive must match the size and checksums its directory holds,
/// read through the handle the mount goes on to serve.
bool CheckArchive(MountedArchive& archive, bool quiet, IOperationObserver& observer)
{
    const ArchiveResult result =
        Verify(archive.reader, [&](ULONGLONG, ULONGLONG) { return observer.KeepGoing(); });
    if (!result.Succeeded())
    {
        ReportError(archive.path, result.message + " It is not mounted.");
        return false;
    }
    if (!quiet)
        std::printf("%s: every member matches its checksums\n", BaseName(archive.path).c_str());
    return true;
}

/// Opens an archive; false after reporting why it cannot be shown.
bool OpenArchive(const CString& path, const CommandOptions& options, MountState& state,
                 IOperationObserver& observer)
{
    auto archive = std::make_unique<MountedArchive>();
    archive->path = path;
    if (archive->reader.Open(path) != ArchiveOutcome::Succeeded)
    {
        ReportError(path, archive->reader.GetErrorText());
        return false;
    }
    for (const auto& other : state.archives)
        if (other->reader.GetFileId() == archive->reader.GetFileId())
        {
            ReportError(path, CString("the same archive as ") + other->path);
            return false;
        }
    struct stat st
    {
    };
    if (::stat(path, &st) == 0)
        archive->modified = st.st_mtim;
    if (options.check && !CheckArchive(*archive, options.quiet, observer))
        return false;
    archive->shared = std::make_unique<CSharedReader>(archive->reader, state.cache, true);
    state.archives.push_back(std::move(archive));
    return true;
}

/// Opens every pair and archive; false after reporting each one that cannot be shown.
bool OpenInputs(const std::vector<CString>& inputs, const CommandOptions& options,
                MountState& state, IOperationObserver& observer)
{
    bool ok = true;
    for (const CString& mode : inputs)
    {
        if (!observer.KeepGoing())
            return false;
        if (IsArchivePath(mode))
        {
            ok = OpenArchive(mode, options, state, observer) && ok;
            continue;
        }
        if (!IsModePath(mode))
        {
            ReportError(mode, "not a .mode or .zorv file");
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

/// The files of the mount: each pair's image at the top; the members of one archive at the top
/// too (where its cue sheet's names find them), of several in a folder each, named after the
/// archive. False after reporting each name that clashes.
bool ListFiles(MountState& state)
{
    bool ok = true;
    for (MountedImage& image : state.images)
    {
        ShownFile file;
        file.name = image.name;
        file.size = image.size;
        file.modified = image.modified;
        file.image = &image;
        state.files.push_back(file);
    }
    for (const auto& archive : state.archives)
    {
        std::string folder;
        if (state.archives.size() > 1)
        {
            const std::string base = BaseName(archive->path).str();
            folder = base.substr(0, base.size() - std::string_view(".zorv").size());
            // "." and ".." are the folder itself and the one above it: a folder of either name
            // would be listed twice and never entered.
            if (folder.empty() || folder == "." || folder == "..")
            {
                ReportError(archive->path, CString("its folder would be named ") +
                                               Quoted(folder.c_str()) +
                                               ", which no folder can have; rename the archive "
                                               "to mount it beside others");
                ok = false;
                continue;
            }
            bool clash = false;
            for (const ShownFile& other : state.files)
                clash = clash || (other.folder.empty() && other.name == folder);
            for (const std::string& other : state.folders)
                clash = clash || other == folder;
            if (clash)
            {
                ReportError(archive->path, CString("its folder ") + Quoted(folder.c_str()) +
                                               " would have the name of another file or folder "
                                               "of the mount");
                ok = false;
                continue;
            }
            state.folders.push_back(folder);
        }
        const std::vector<MemberEntry>& members = archive->reader.GetMembers();
        for (UINT m = 0; m < members.size(); ++m)
        {
            ShownFile file;
            file.folder = folder;
            file.name = members[m].name.str();
            file.size = members[m].size;
            file.modified = archive->modified;
            file.archive = archive.get();
            file.member = m;
            for (const ShownFile& other : state.files)
                if (other.folder == file.folder && other.name == file.name)
                {
                    ReportError(archive->path,
                                CString("its member ") + Quoted(members[m].name) +
                                    " has the same name as " +
                                    (other.image ? CString("the image of ") + other.image->modePath
                                                 : CString("a member of ") + other.archive->path));
                    ok = false;
                }
            state.files.push_back(file);
        }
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
    const std::vector<CString> inputs(paths.begin(), paths.end() - 1);
    const CString& mountPoint = paths.back();
    MountState state;
    state.uid = getuid();
    state.gid = getgid();
    clock_gettime(CLOCK_REALTIME, &state.mounted);
    if (!OpenInputs(inputs, options, state, observer) || !ListFiles(state) ||
        !MountPointUsable(mountPoint))
        return 1;
    std::fflush(stdout);
    // libfuse handles the signals while it serves, but only those nobody handles yet: give them
    // back, then look once more for an interrupt that came before.
    InstallInterruptHandler(nullptr);
    if (!observer.KeepGoing())
        return 1;
    return Serve(state, mountPoint, options.foreground);
}
