/*
 * Marks a work folder with the identity of its maker and later removes folders whose maker has
 * ended. RecordOwner writes the record; RemoveAbandonedWorkFolders reads the record of each
 * candidate, compares it with the present machine, boot and namespace, and looks the pid up in
 * /proc. Both sides take their values from ThisProcessPlace and LookUp, so what was written can be
 * compared byte for byte. A change to the record's format has to be made in OwnerRecord and
 * ParseRecord together.
 */
#include "support/leftoverfolders.h"

#include "support/appfolders.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a pid and a start time count in: the same pid names another process on
// another machine, after a restart, or in another pid namespace.
struct ProcessPlace {
    QByteArray machine;
    QByteArray boot;
    QByteArray pidNamespace;
};

struct OwnerFields {
    qint64 pid = 0;
    quint64 startTime = 0;
    ProcessPlace place;
};

// Unknown is kept apart from Gone because only Gone may lead to a removal; a failed lookup must
// not pass for an ended process.
enum class Lookup { Running, Gone, Unknown };

QByteArray FirstLineOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readLine(256).trimmed();
}

// The "host:" prefix keeps a host name from being mistaken for a machine id. If all sources fail
// the result is empty, and ParseRecord refuses a record with an empty machine.
QByteArray MachineId() {
    QByteArray id = FirstLineOf(QStringLiteral("/etc/machine-id"));
    if (id.isEmpty())
        id = FirstLineOf(QStringLiteral("/var/lib/dbus/machine-id"));
    if (id.isEmpty()) {
        // The last byte is never offered to gethostname and stays zero, so a name cut short is
        // still terminated.
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            id = QByteArray("host:") + host;
    }
    return id;
}

ProcessPlace ThisProcessPlace() {
    char link[128] = {};
    // readlink writes no terminating zero, so its return value sets the length. The link's text
    // names the namespace, and two processes in the same one read the same text.
    const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    return {MachineId(), FirstLineOf(QStringLiteral("/proc/sys/kernel/random/boot_id")),
            length > 0 ? QByteArray(link, int(length)) : QByteArray()};
}

// Whether a process with this pid runs now, and if so since when.
Lookup LookUp(qint64 pid, quint64 &startTime) {
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Without /proc every process would look gone.
        const bool gone =
            (errno == ENOENT || errno == ESRCH) && ::access("/proc/self/stat", R_OK) == 0;
        return gone ? Lookup::Gone : Lookup::Unknown;
    }
    QFile stat;
    stat.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself hold blanks and parentheses.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return Lookup::Unknown;
    // Skips the parenthesis and the blank after it, so the first element is the state letter.
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    // An ended process its parent has not reaped yet runs no more.
    if (!fields.isEmpty() && (fields.first() == "Z" || fields.first() == "X"))
        return Lookup::Gone;
    // Field 3 is at index 0, so field 22 is at index 19. A line with fewer fields leaves ok false
    // and ends as Unknown.
    const int startField = 22 - 3; // the fields after the name begin with the third
    bool ok = false;
    startTime = fields.size() > startField ? fields.at(startField).toULongLong(&ok) : 0;
    return ok ? Lookup::Running : Lookup::Unknown;
}

std::optional<OwnerFields> ParseRecord(const QByteArray &record) {
    QHash<QByteArray, QByteArray> values;
    // Splits at the first equals sign, so a value may contain others. Lines without a key are
    // ignored, and of a repeated key the last value counts.
    for (const QByteArray &line : record.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    OwnerFields fields;
    bool pidOk = false;
    bool startOk = false;
    fields.pid = values.value("pid").toLongLong(&pidOk);
    fields.startTime = values.value("start").toULongLong(&startOk);
    fields.place = {values.value("machine"), values.value("boot"), values.value("pidns")};
    // Empty place values are refused, since two values that could not be read would otherwise
    // compare as equal.
    if (!pidOk || !startOk || fields.pid <= 0 || fields.place.machine.isEmpty() ||
        fields.place.boot.isEmpty() || fields.place.pidNamespace.isEmpty())
        return std::nullopt;
    return fields;
}

// The record inside the folder, read only when the folder is a real folder of
// this user and the record a plain file of this user.
std::optional<OwnerFields> ReadRecord(const QString &folder) {
    // The record is opened relative to this descriptor, so the folder checked and the folder read
    // are the same even if the path is renamed or replaced in between.
    const int folderFd = ::open(QFile::encodeName(folder).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return std::nullopt;
    struct stat info {};
    int recordFd = -1;
    if (::fstat(folderFd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        recordFd = ::openat(folderFd, OwnerRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folderFd);
    if (recordFd < 0)
        return std::nullopt;
    QFile record;
    // From here the QFile owns the descriptor and closes it on each return below.
    record.open(recordFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (::fstat(recordFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    return ParseRecord(record.read(1024));
}

// Goes from the widest scope to the narrowest. A boot id means something only on the same machine,
// and a pid only in the same boot and namespace. Another boot settles the matter without a lookup,
// as no process outlives a restart.
bool MakerIsGone(const OwnerFields &owner, const ProcessPlace &here) {
    if (owner.place.machine != here.machine)
        return false;
    if (owner.place.boot != here.boot)
        return true;
    if (owner.place.pidNamespace != here.pidNamespace)
        return false;
    quint64 startTime = 0;
    switch (LookUp(owner.pid, startTime)) {
    case Lookup::Gone:
        return true;
    case Lookup::Running:
        // Tells a reused pid from the maker: with 5000 recorded, a process that started at 9000 is
        // another one and the maker is gone, while one that started at 5000 is the maker itself.
        return startTime != owner.startTime;
    case Lookup::Unknown:
        break;
    }
    return false;
}

} // namespace

std::optional<quint64> ProcessStartTime(qint64 pid) {
    quint64 startTime = 0;
    if (LookUp(pid, startTime) != Lookup::Running)
        return std::nullopt;
    return startTime;
}

QByteArray OwnerRecord(qint64 pid, quint64 startTime) {
    const ProcessPlace place = ThisProcessPlace();
    return "pid=" + QByteArray::number(pid) + "\nstart=" + QByteArray::number(startTime) +
           "\nmachine=" + place.machine + "\nboot=" + place.boot + "\npidns=" + place.pidNamespace +
           "\n";
}

bool RecordOwner(const QString &folder) {
    const std::optional<quint64> started = ProcessStartTime(::getpid());
    if (!started)
        return false;
    QFile record(WithTrailingSlash(folder) + QLatin1String(OwnerRecordName));
    // NewOnly makes the open fail when anything of that name exists.
    if (!record.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray text = OwnerRecord(::getpid(), *started);
    // The flush brings out errors, such as a full disk, that a buffered write would not show yet.
    return record.write(text) == text.size() && record.flush();
}

QStringList RemoveAbandonedWorkFolders(const QString &tempFolder, const QString &ownFolder) {
    const ProcessPlace here = ThisProcessPlace();
    // Both paths are cleaned, so a trailing slash makes no difference. The comparison is of text
    // only: ownFolder has to spell its parent the way tempFolder does.
    const QString own = QDir::cleanPath(ownFolder);
    QStringList removed;
    const QDir folder(tempFolder);
    // The filter also lets files and links through; ReadRecord turns them down because it opens
    // only real folders.
    for (const QString &name : folder.entryList({QStringLiteral("quillmark-*")},
                                                QDir::AllEntries | QDir::Hidden | QDir::System)) {
        const QString path = folder.filePath(name);
        if (QDir::cleanPath(path) == own)
            continue;
        const std::optional<OwnerFields> owner = ReadRecord(path);
        if (!owner || !MakerIsGone(*owner, here))
            continue;
        std::error_code failed;
        // This overload reports errors instead of throwing, so a folder that cannot be fully
        // removed is left out of the answer and the loop goes on.
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()),
                                    failed);
        if (!failed)
            removed << path;
    }
    return removed;
}
