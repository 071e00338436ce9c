#pragma once
// A chain of folders deeper than the longest path the system opens, for the
// tests of what a scan does with a folder it cannot list (this works for
// root too, whom no permission stops).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A chain of folders below a parent, each named with 200 letters, so deep that
// the paths of its lower folders pass the longest path the system opens. It
// is made and removed step by step through open folders.
class DeepChain {
  public:
    static constexpr int LevelCount = 21;

    explicit DeepChain(const QString &parent) : parent(parent) {
        int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < LevelCount && fd >= 0; ++level) {
            ::mkdirat(fd, segment().constData(), 0700);
            const int next = ::openat(fd, segment().constData(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            made = level + 1;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~DeepChain() {
        // From the bottom up: each folder is removed through its parent.
        for (int depth = made; depth > 0; --depth) {
            int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY);
            for (int level = 1; level < depth && fd >= 0; ++level) {
                const int next = ::openat(fd, segment().constData(), O_RDONLY | O_DIRECTORY);
                ::close(fd);
                fd = next;
            }
            if (fd < 0)
                return;
            ::unlinkat(fd, segment().constData(), AT_REMOVEDIR);
            ::close(fd);
        }
    }
    bool complete() const { return made == LevelCount; }

    // The first folder of the chain whose path (with its trailing "/") the
    // system will not open.
    QString firstTooLong() const {
        QString folder = parent;
        for (int level = 0; level < LevelCount; ++level) {
            folder += '/' + QString::fromLatin1(segment());
            if (QFile::encodeName(folder + '/').size() >= PATH_MAX)
                return folder + '/';
        }
        return {};
    }

  private:
    static QByteArray segment() { return QByteArray(200, 'd'); }

    QString parent;
    int made = 0;
};
