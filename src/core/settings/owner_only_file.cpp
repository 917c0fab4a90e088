/*
 * Keeps a file readable by the current user alone and checks that it is, and names
 * credential-store entries per data folder. On Windows `restrict` writes a protected access list
 * with one full-access entry for the token's user SID, and `check` walks the file's list entry by
 * entry. Elsewhere both work on the owner, group and other permission bits. Entry names hash the
 * canonical folder, and `earlierNames` gives the older hash of the plain absolute path, which
 * differs from the current name and so needs moving.
 */
#include "owner_only_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
// After windows.h: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>
#endif

namespace {

#if defined(Q_OS_WIN)

// The current user's SID, copied out of the process token.
std::vector<BYTE> currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // The first call only reports the needed size; a failure leaves size at 0, and the empty SID
    // that follows means "user unknown" to both callers.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        // The token's SID lies inside `buffer`, which is gone at return, so it is copied into a
        // vector of its own.
        sid.resize(GetLengthSid(user));
        CopySid(DWORD(sid.size()), sid.data(), user);
    }
    CloseHandle(token);
    return sid;
}

QString windowsError(DWORD code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // A code the system has no text for is shown as its number.
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    LocalFree(text);
    return message;
}

#endif

// The folder as the file system knows it: absolute, with links resolved where it exists, and in one case
// where the platform's names ignore case.
QString canonicalFolder(const QString &dataFolder)
{
    const QFileInfo info(dataFolder);
    // A folder that does not exist yet has no canonical path; the cleaned absolute path names it
    // instead.
    QString folder = info.canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absoluteFilePath());
#if defined(Q_OS_WIN)
    folder = QDir::toNativeSeparators(folder).toCaseFolded();
#endif
    return folder;
}

QString folderHash(const QString &folder)
{
    const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
    // 16 hex digits, the first 64 bits of the SHA-256 digest.
    return QString::fromLatin1(hash.left(16));
}

} // namespace

namespace OwnerOnlyFile {

bool restrict(const QString &path, QString *error)
{
#if defined(Q_OS_WIN)
    const std::vector<BYTE> sid = currentUserSid();
    if (sid.empty()) {
        if (error)
            *error = QStringLiteral("the current user is unknown");
        return false;
    }
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = GENERIC_ALL;
    // With SET_ACCESS and no old list, the new list holds only this one entry.
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries the SID's address, so `sid` must outlive
    // SetEntriesInAclW.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<BYTE *>(sid.data()));
    PACL acl = nullptr;
    DWORD result = SetEntriesInAclW(1, &access, nullptr, &acl);
    if (result == ERROR_SUCCESS) {
        std::wstring name = QDir::toNativeSeparators(path).toStdWString();
        // PROTECTED: the folder's inheritable entries no longer apply to this file.
        result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, acl, nullptr);
        LocalFree(acl);
    }
    if (result != ERROR_SUCCESS) {
        if (error)
            *error = windowsError(result);
        return false;
    }
    return true;
#else
    // This replaces every permission bit, leaving the file at owner read and write only.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = QStringLiteral("its permissions cannot be set");
        return false;
    }
    return true;
#endif
}

bool check(const QString &path)
{
#if defined(Q_OS_WIN)
    const std::vector<BYTE> sid = currentUserSid();
    if (sid.empty())
        return false;
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `acl` points into `descriptor`, so it is used only before the LocalFree below.
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool ownerOnly = false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // No list at all means everyone may; an inherited list means the folder decides.
    if (acl && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
        (control & SE_DACL_PROTECTED)) {
        ownerOnly = true;
        // An unprotected list or no list at all gives false. A protected list passes only if each
        // allow entry names this user; denials are skipped, and any other entry type fails it. An
        // empty protected list passes.
        for (DWORD i = 0; i < acl->AceCount && ownerOnly; ++i) {
            void *entry = nullptr;
            if (!GetAce(acl, i, &entry)) {
                ownerOnly = false;
                break;
            }
            const auto *header = static_cast<ACE_HEADER *>(entry);
            if (header->AceType == ACCESS_DENIED_ACE_TYPE)
                continue; // a denial admits no one
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                ownerOnly = false;
                break;
            }
            const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            // SidStart is the first word of the SID stored inline in the entry.
            ownerOnly = EqualSid(const_cast<DWORD *>(&allowed->SidStart), const_cast<BYTE *>(sid.data()));
        }
    }
    LocalFree(descriptor);
    return ownerOnly;
#else
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // A missing file fails; the owner's own bits are not looked at.
    return QFileInfo::exists(path) && (QFile::permissions(path) & others) == 0;
#endif
}

} // namespace OwnerOnlyFile

namespace CredentialKeys {

QString forFolder(const QString &dataFolder, const QString &key)
{
    // For key "api_key" this gives "QuarnHUB/" + 16 hex digits + "/api_key".
    return QStringLiteral("QuarnHUB/") + folderHash(canonicalFolder(dataFolder)) + QLatin1Char('/') + key;
}

QStringList earlierNames(const QString &dataFolder, const QString &key)
{
    // Up to 0.1.16: the hash of the absolute folder as given, without a prefix.
    const QString legacy = folderHash(QDir(dataFolder).absolutePath()) + QLatin1Char('/') + key;
    return legacy == forFolder(dataFolder, key) ? QStringList() : QStringList{legacy};
}

} // namespace CredentialKeys
