#pragma once
// The home of a window test: the catalogues built with the program, message
// boxes taken by the test, and a fresh home folder for every test, with
// QUILLMARK_HOME and XDG_CONFIG_HOME pointed into it. The environment is
// given back at the end.

#include "support/appfolders.h"
#include "support/messagebox.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

class TWindowTestHome {
  public:
    TWindowTestHome() = default;
    TWindowTestHome(const TWindowTestHome &) = delete;
    TWindowTestHome &operator=(const TWindowTestHome &) = delete;
    ~TWindowTestHome() { End(); }

    // For initTestCase(): every message box's text goes to `shower`.
    void Begin(MessageShower shower) {
        savedHome = qgetenv("QUILLMARK_HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        begun = true;
        SetResourceFolderOverride(QStringLiteral(QUILLMARK_BUILD_DIR));
        SetMessageShower(std::move(shower));
    }

    // For init(): a new, empty home; false when it cannot be made.
    bool Renew() {
        folder = std::make_unique<QTemporaryDir>();
        if (!folder->isValid())
            return false;
        qputenv("QUILLMARK_HOME", QFile::encodeName(folder->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder->filePath("config")));
        return true;
    }

    // Gives the environment back; done at the latest when the home goes.
    void End() {
        if (!begun)
            return;
        begun = false;
        SetMessageShower({});
        SetResourceFolderOverride({});
        qputenv("QUILLMARK_HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }

    QString path() const { return folder->path(); }
    QString filePath(const QString &name) const { return folder->filePath(name); }

  private:
    std::unique_ptr<QTemporaryDir> folder;
    QByteArray savedHome;
    QByteArray savedConfig;
    bool begun = false;
};
