#pragma once

#include <QString>
#include <QStringList>

// Files that only the user who runs QuarnHUB may read: the credential file when no credential store is
// available. On Unix that is the owner's read and write bits and nothing for group and others. On Windows
// it is an access list naming only the current user, with inheritance from the folder cut off, since the
// folder's inherited entries could admit administrators' groups or other users.
namespace OwnerOnlyFile {

// Restricts an existing file (or the file that is about to be written) to the current user.
bool restrict(const QString &path, QString *error = nullptr);

// Whether the file is readable by the current user alone, as `restrict` leaves it.
bool check(const QString &path);

} // namespace OwnerOnlyFile

// The names of credentials in the platform's credential store. One data folder's entries never meet
// another's, so a test's folder never touches the operator's entries.
namespace CredentialKeys {

// "QuarnHUB/<hash of the folder>/<key>", the folder made canonical and, where file names ignore case
// (Windows), case-folded, so that "C:\Users\Op\AppData" and "c:\users\op\appdata" name the same entries.
QString forFolder(const QString &dataFolder, const QString &key);

// The names that earlier versions used for the same credential, newest first; read when the current
// name holds nothing, and then moved to the current name.
QStringList earlierNames(const QString &dataFolder, const QString &key);

} // namespace CredentialKeys
