// The file seam on Windows. Files are opened with every share mode, so the user's programs (and a virus scanner)
// can keep them open meanwhile; every check is made on the opened handle.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/win32/system/handle.h"
#include "platform/win32/system/text.h"

namespace kivro::platform {

namespace {

using win32::Handle;

// Leaving out any of these would make an open fail while another program already holds the file in
// the matching way, or make that program's own later open, rename or delete fail while the handle
// here is open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` for reading: folders too (backup semantics), and the link itself rather than its target when
// `follow` is false.
Handle open_for_reading(const std::filesystem::path& path, bool follow, DWORD access = GENERIC_READ) {
    // Without this flag CreateFileW refuses folders. With it they open like files, so callers look
    // at the attributes on the handle to tell the two apart.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // OPEN_EXISTING means a missing path fails and is not created. A failure comes back as an
    // invalid Handle, and the caller reads the last error before making another call.
    return Handle(::CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, flags, nullptr));
}

// Reads the rest of the open file into `buffer` from `used` on; the size read, or nothing on a failure.
std::optional<std::size_t> read_all(HANDLE file, std::vector<uint8_t>& buffer, std::size_t used) {
    for (;;) {
        // A full buffer must grow before the next read, because a read with no room returns zero
        // bytes and would pass for the end of the file. An empty buffer goes to 4096 bytes, then
        // 8192, and so on.
        if (used == buffer.size()) buffer.resize(std::max<std::size_t>(buffer.size() * 2, 4096));
        // ReadFile counts in a DWORD, so each call is capped at 1 GiB and a larger remainder takes
        // several rounds.
        const auto room = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file, buffer.data() + used, room, &got, nullptr)) return std::nullopt;
        // The buffer may stay larger than the content: only the first `used` bytes count, and
        // trimming is left to the caller.
        if (got == 0) return used;
        used += got;
    }
}

// The path the system holds for the open handle, in its usual drive-letter form.
std::optional<std::filesystem::path> final_path(HANDLE file) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // The result has two meanings: the length without the terminator when the path fits, or
        // the size needed with it when it does not. A path of 300 characters first answers 301
        // against the 260 offered; the second round offers 302, gets 300 and trims to that.
        const DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(length + 1);
    }
    // The network form is tested first because it also begins with the shorter prefix.
    // `\\?\UNC\server\share\a` becomes `\\server\share\a`, and `\\?\C:\a` becomes `C:\a`.
    if (name.starts_with(L"\\\\?\\UNC\\"))
        name = L"\\\\" + name.substr(8);
    else if (name.starts_with(L"\\\\?\\"))
        name = name.substr(4);
    return std::filesystem::path(name);
}

std::int64_t ticks_since_1601(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

Result<RegularFile> read_regular_file(const std::filesystem::path& path, LastLink last) {
    const Handle file = open_for_reading(path, last == LastLink::follow);
    if (!file.valid()) return fail(win32::last_error_text());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return fail(win32::last_error_text());
    // With `refuse` the handle is on the link itself, so the link's own attribute shows here. With
    // `follow` the handle is already on the target. Only the last part of the path is covered;
    // links in parent folders are followed either way.
    if (last == LastLink::refuse && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail(link_refused_text);
    // Pipes and devices answer another type; a folder opens (backup semantics) and is refused here too.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail("not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return fail(win32::last_error_text());

    RegularFile result;
    result.links = info.nNumberOfLinks;
    auto real = final_path(file.get());
    if (!real) return fail(win32::last_error_text());
    result.real_path = std::move(*real);
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Half the range leaves room for the extra byte below and for `read_all` to double the buffer
    // without overflow.
    if (size >= std::numeric_limits<std::size_t>::max() / 2) return fail("file too large");
    // One read for a file whose size is known; more only if it grew meanwhile.
    result.bytes.resize(static_cast<std::size_t>(size) + 1);
    // The extra byte leaves room for the read that reports the end. A 10-byte file gets 11 bytes:
    // the first read takes 10, the second gets 0, and the buffer never grows.
    const auto used = read_all(file.get(), result.bytes, 0);
    if (!used) return fail(win32::last_error_text());
    // Drops the spare byte, and more if the file shrank after its size was taken.
    result.bytes.resize(*used);
    return result;
}

std::FILE* open_for_writing(const std::filesystem::path& path) {
    // Binary mode keeps line ends as written, and an existing file is emptied at once. The result
    // is null on failure; otherwise the caller closes it.
    return ::_wfopen(path.c_str(), L"wb");
}

Status flush_to_disk(const std::filesystem::path& path, bool folder) {
    // NTFS journals a folder's entries itself and refuses to flush a folder handle: a folder only has to exist.
    const Handle file = open_for_reading(path, false, folder ? FILE_READ_ATTRIBUTES : GENERIC_READ | GENERIC_WRITE);
    if (!file.valid()) return fail(win32::narrow(path.native()) + ": " + win32::last_error_text());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return fail(win32::narrow(path.native()) + ": " + win32::last_error_text());
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail(win32::narrow(path.native()) + ": " + win32::error_text(ERROR_CANT_ACCESS_FILE));
    if (folder) {
        if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return fail(win32::narrow(path.native()) + ": " + win32::error_text(ERROR_DIRECTORY));
        return {};
    }
    if (!::FlushFileBuffers(file.get())) return fail(win32::narrow(path.native()) + ": " + win32::last_error_text());
    return {};
}

namespace {

// Lists one folder lazily: the system search starts with the first `next`, while `status` and
// `read` work on paths below the folder and do not depend on the search position.
class WindowsFolderScan final : public FolderScan {
public:
    explicit WindowsFolderScan(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    ~WindowsFolderScan() override {
        // A search handle is released by FindClose, not CloseHandle, which is why it is not kept
        // in a `Handle`.
        if (m_find != INVALID_HANDLE_VALUE) ::FindClose(m_find);
    }

    Result<std::optional<std::string>> next() override {
        WIN32_FIND_DATAW found{};
        if (m_find == INVALID_HANDLE_VALUE) {
            if (m_done) return std::optional<std::string>{};
            // This call both starts the search and delivers the first entry, so control goes on to
            // the shared return at the end; calling FindNextFileW right away would lose that
            // entry.
            m_find = ::FindFirstFileExW((m_folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                        nullptr, FIND_FIRST_EX_LARGE_FETCH);
            if (m_find == INVALID_HANDLE_VALUE) {
                // With no search handle to show that the scan has begun, this flag makes later
                // calls answer the end and not start the search again.
                m_done = true;
                if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::optional<std::string>{};
                return fail(win32::last_error_text());
            }
        } else if (!::FindNextFileW(m_find, &found)) {
            // The search handle stays open after the last entry, so a further call comes back here
            // and answers the end again.
            if (::GetLastError() == ERROR_NO_MORE_FILES) return std::optional<std::string>{};
            return fail(win32::last_error_text());
        }
        return std::optional<std::string>(win32::narrow(found.cFileName));
    }

    std::optional<EntryStatus> status(const std::string& relative) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(resolve(relative).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
        // File times count 100 ns ticks since 1601.
        const std::int64_t ticks = ticks_since_1601(data.ftLastWriteTime);
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Whole seconds and the remaining nanoseconds, still counted from 1601: 10,000,005 ticks
        // give 1 second and 500 ns.
        return EntryStatus{folder, !folder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0,
                           ticks / 10'000'000, (ticks % 10'000'000) * 100};
    }

    std::optional<std::span<const uint8_t>> read(const std::string& relative, std::vector<uint8_t>& buffer) override {
        const Handle file = open_for_reading(resolve(relative), true);
        if (!file.valid()) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return std::nullopt;
        // Reading starts at 0, so one buffer can serve many files and keeps its capacity. The
        // returned span points into it and holds only until the buffer is next changed.
        const auto used = read_all(file.get(), buffer, 0);
        if (!used) return std::nullopt;
        return std::span<const uint8_t>(buffer.data(), *used);
    }

private:
    std::filesystem::path resolve(const std::string& relative) const {
        return m_folder / std::filesystem::path(win32::wide(relative)).make_preferred();
    }

    std::filesystem::path m_folder;
    HANDLE m_find = INVALID_HANDLE_VALUE;
    bool m_done = false;
};

}  // namespace

Result<std::unique_ptr<FolderScan>> FolderScan::open(const std::filesystem::path& path) {
    // Checked here so that a missing path or a plain file fails on opening and not at the first
    // `next`.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win32::last_error_text());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(win32::error_text(ERROR_DIRECTORY));
    return std::make_unique<WindowsFolderScan>(path);
}

}  // namespace kivro::platform
