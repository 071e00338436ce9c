#include "engine/libreoffice.h"

#include "engine/callbound.h"

#include "support/errors.h"
#include "support/appfolders.h"
#include "support/catalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNameReplace.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/ucb/UniversalContentBroker.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/exc_hlp.hxx>
#include <osl/file.hxx>
#include <rtl/ustring.hxx>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {
const int profileCount = 8;
const int officeExitWaitMs = 10000;
// How often a starting office is asked whether it listens yet. A failed try
// costs next to nothing, while the time between tries adds to every start.
const int connectRetryMs = 50;
// The first start on a new profile ends with this code once the profile is set up.
const int profileCreatedExitCode = 81;

OUString toOUString(const QString &text) {
    return OUString(reinterpret_cast<const sal_Unicode *>(text.utf16()), text.size());
}

QString toQString(const OUString &text) {
    return QString(reinterpret_cast<const QChar *>(text.getStr()), text.getLength());
}

bool sameName(const QString &a, const char *b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

[[noreturn]] void unknownName(const QString &name) {
    throw AutomationError(MsgF("Unknown name: %s", {name}));
}

// An argument given by position or by name (names without regard to case).
AutoValue argument(const PositionalArgs &positional, const NamedArgs &named, int position,
                   const char *name) {
    for (const NamedArg &arg : named)
        if (sameName(arg.name, name))
            return arg.value;
    return position < positional.size() ? positional.at(position) : AutoValue();
}

// The message of the UNO exception being handled; its type when it has none.
QString caughtUnoMessage() {
    const Any caught = cppu::getCaughtException();
    css::uno::Exception e;
    caught >>= e;
    const QString message = toQString(e.Message).trimmed();
    return message.isEmpty() ? toQString(caught.getValueTypeName()) : message;
}

// Whether the office's content of this scheme lies on this machine or inside a
// document, as opposed to a server.
bool isLocalScheme(const OUString &scheme) {
    static const char *const local[] = {"file",
                                        "private",
                                        "data",
                                        "vnd.sun.star.hier",
                                        "vnd.sun.star.help",
                                        "vnd.sun.star.pkg",
                                        "vnd.sun.star.expand",
                                        "vnd.sun.star.tdoc",
                                        "vnd.sun.star.zip",
                                        "vnd.sun.star.extension",
                                        "vnd.libreoffice.image"};
    return std::any_of(std::begin(local), std::end(local),
                       [&](const char *name) { return scheme.equalsIgnoreAsciiCaseAscii(name); });
}

QString templateCanonicalPath() {
    return QFileInfo(ResourcePath(QStringLiteral("quillmark.dat"))).canonicalFilePath();
}

// The UNO runtime of this process, started once; it connects to offices.
Reference<css::uno::XComponentContext> localContext() {
    // Never destroyed: offices may be ended during static destruction.
    static auto *context = new Reference<css::uno::XComponentContext>();
    static auto *starting = new std::mutex;
    const std::lock_guard lock(*starting);
    if (!context->is()) {
        const QString rc = OfficeProgramFolder() + "fundamentalrc";
        qputenv("URE_BOOTSTRAP", ("vnd.sun.star.pathname:" + rc).toUtf8());
        try {
            *context = cppu::defaultBootstrap_InitialComponentContext();
        } catch (const cppu::BootstrapException &e) {
            throw AutomationError(
                MsgF("The UNO runtime could not be started: %s", {toQString(e.getMessage())}));
        } catch (const css::uno::Exception &) {
            throw AutomationError(
                MsgF("The UNO runtime could not be started: %s", {caughtUnoMessage()}));
        }
    }
    return *context;
}

// An exclusive hold on one profile folder, released when the office has ended.
class ProfileLock {
  public:
    ~ProfileLock() { release(); }
    // False when the profile cannot be taken: held by another office, or, with
    // the reason in failure, when its lock file cannot be opened.
    bool take(const QString &lockPath, QString &failure) {
        fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int error = errno;
            failure = MsgF("The office profile lock %s cannot be opened: %s",
                           {lockPath, SystemReason(error)});
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        release();
        return false;
    }
    void release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

  private:
    int fd = -1;
};
} // namespace

// One running office: its process, profile, connection and desktop.
class OfficeInstance {
  public:
    explicit OfficeInstance(const CreationContext &context);
    ~OfficeInstance();
    OfficeInstance(const OfficeInstance &) = delete;
    OfficeInstance &operator=(const OfficeInstance &) = delete;

    // Quits the office, then kills it when it does not end in time.
    void end();
    // Kills the office at once and lets go of everything it held.
    void abandon();
    // Kills the office from any thread; the owner's next call then fails.
    void kill();
    qint64 processId() const { return ended ? 0 : pid; }
    const QString &profileFolder() const { return profile; }

    QString version();
    bool canOpen(const QString &path);
    // Whether the office may reach servers from the next macro run on.
    void setLoadRemoteContent(bool load) { remoteContentWanted = load; }
    std::vector<Reference<css::frame::XModel>> documents();
    Reference<css::frame::XModel> open(const QString &path, bool readOnly);
    // A document was closed: it is no longer listed.
    void closed(const Reference<css::frame::XModel> &model);
    // The macro's arguments go to it over the connection, as text.
    AutoValue run(const QString &macro, const QStringList &arguments);
    Reference<css::script::provider::XScript> findScript(const QString &macro);

    // Runs an office call; every UNO failure becomes an AutomationError.
    template <typename F> auto call(F f) -> decltype(f()) {
        ensureRunning();
        try {
            return f();
        } catch (const css::uno::Exception &) {
            const QString message = caughtUnoMessage();
            ensureRunning();
            throw AutomationError(message);
        }
    }

    static void endAllAtExit();

  private:
    void takeProfile();
    void launch();
    void connect();
    QString officeOutput() const;
    [[noreturn]] void failStart(const QString &reason);
    void ensureRunning();
    void applyRemoteContentChoice();
    void turnOffLockFiles();
    void recordVersionStarted();
    Reference<css::uno::XInterface> configurationNode(const char *path, bool update);
    OUString preferredFilter(const OUString &url);
    Reference<css::frame::XModel> loadWithoutView(const OUString &url,
                                                  const Sequence<css::beans::PropertyValue> &props);
    // The open document that holds a Basic library, one whose macros may run
    // when there is such a document.
    struct MacroHolder {
        Reference<css::frame::XModel> model;
        bool mayRun = false;
    };
    MacroHolder macroHolder(const QString &library);

    CreationContext creation;
    QString profile;
    QString logPath;
    QString pipe;
    ProfileLock lock;
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    // The id another thread may kill; zero before the office is reaped.
    std::mutex killablePidMutex;
    qint64 killablePid = 0;
    bool ended = false;
    Reference<css::uno::XComponentContext> context;
    Reference<css::frame::XDesktop2> desktop;
    QString cachedVersion;
    bool lockFilesOff = false;
    // Whether the office may reach servers: as wanted, and as last set
    // (nothing until set).
    bool remoteContentWanted = false;
    std::optional<bool> serversReachable;
    // The providers of server content taken out of the office's content broker.
    std::vector<css::ucb::ContentProviderInfo> removedProviders;
    // The documents opened without a view, which the desktop does not list.
    std::vector<Reference<css::frame::XModel>> viewlessModels;
    // The scripts found by macro name, until a document is closed.
    std::map<QString, Reference<css::script::provider::XScript>> scripts;

  public:
    // A document was closed: a script found before may belong to it.
    void forgetScripts() { scripts.clear(); }
};

namespace {
// The offices still running, ended at exit. Never destroyed: offices held in
// globals are let go during static destruction, after this file's statics.
struct LiveOffices {
    std::mutex mutex;
    std::set<OfficeInstance *> offices;
};
LiveOffices &liveOffices() {
    static auto *live = new LiveOffices;
    return *live;
}

// A child that has ended but is not reaped yet: the process object may not
// have noticed, while every call into it would fail.
bool IsZombie(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.read(512);
    const qsizetype state = text.lastIndexOf(") ");
    return state < 0 || text.mid(state + 2, 1) == "Z";
}

// A write to an office that has just died must fail, not end this process.
void ignoreBrokenPipes() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
}
} // namespace

OfficeInstance::OfficeInstance(const CreationContext &context) : creation(context) {
    static std::once_flag cleanupRegistered;
    std::call_once(cleanupRegistered, [] {
        ignoreBrokenPipes();
        qAddPostRoutine(endAllAtExit);
        std::atexit(endAllAtExit);
    });
    localContext();
    takeProfile();
    {
        std::lock_guard guard(liveOffices().mutex);
        liveOffices().offices.insert(this);
    }
    try {
        connect();
    } catch (...) {
        abandon();
        throw;
    }
}

OfficeInstance::~OfficeInstance() {
    end();
}

void OfficeInstance::endAllAtExit() {
    std::set<OfficeInstance *> offices;
    {
        std::lock_guard guard(liveOffices().mutex);
        offices = liveOffices().offices;
    }
    for (OfficeInstance *office : offices)
        office->abandon();
}

void OfficeInstance::takeProfile() {
    const QString base = DataFolder() + "office/";
    std::error_code notMade;
    std::filesystem::create_directories(QFile::encodeName(base).toStdString(), notMade);
    if (notMade)
        throw AutomationError(MsgF("The folder %s for the office profiles cannot be created: %s",
                                   {base, QString::fromLocal8Bit(notMade.message())}));
    QString failure;
    for (int n = 1; n <= profileCount; ++n) {
        const QString folder = base + QStringLiteral("profile-%1/").arg(n);
        QString lockFailure;
        if (lock.take(OfficeProfileLockPath(folder), lockFailure)) {
            profile = folder;
            logPath = base + QStringLiteral("profile-%1.log").arg(n);
            QFile::remove(logPath);
            return;
        }
        if (failure.isEmpty())
            failure = lockFailure;
    }
    // Profiles are in use only when no lock file failed to open.
    if (!failure.isEmpty())
        throw AutomationError(failure);
    throw AutomationError(
        MsgF("All %d office profiles in %s are in use", {QString::number(profileCount), base}));
}

void OfficeInstance::launch() {
    static std::atomic<int> starts{0};
    pipe = QStringLiteral("quillmark-%1-%2").arg(::getpid()).arg(++starts);
    OUString profileUrl;
    osl::FileBase::getFileURLFromSystemPath(toOUString(profile), profileUrl);
    process = std::make_unique<QProcess>();
    process->setProgram(OfficeProgramFolder() + "soffice.bin");
    process->setArguments({"--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
                           "--nolockcheck", "-env:UserInstallation=" + toQString(profileUrl),
                           "--accept=pipe,name=" + pipe + ";urp;StarOffice.ComponentContext"});
    // The office's temporary files, and the files this process hands to its
    // macro, stay in this process's private work folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString work = creation.workFolder.isEmpty() ? WorkFolder() : creation.workFolder;
    if (work.isEmpty())
        failStart(WorkFolderProblem());
    environment.insert(QStringLiteral("TMPDIR"), work);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(logPath, QIODevice::Append);
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        // The office dies with the thread that started it, even when that is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::signal(SIGPIPE, SIG_DFL);
        // A process group of its own: Ctrl+C in a terminal stops our run after the
        // current file instead of killing the office under it.
        ::setpgid(0, 0);
    });
    process->start();
    if (!process->waitForStarted())
        failStart(MsgF("LibreOffice could not be started: %s", {process->errorString()}));
    pid = process->processId();
    std::lock_guard guard(killablePidMutex);
    killablePid = pid;
}

void OfficeInstance::connect() {
    const int bound = std::max(0, creation.startTimeoutSeconds);
    QElapsedTimer clock;
    clock.start();
    // A new profile is set up by a first start that then ends; the second one stays.
    const int maxRestarts = 2;
    int restarts = 0;
    launch();
    Reference<css::bridge::XUnoUrlResolver> resolver;
    try {
        resolver = css::bridge::UnoUrlResolver::create(localContext());
    } catch (const css::uno::Exception &) {
        failStart(MsgF("LibreOffice could not be reached: %s", {caughtUnoMessage()}));
    }
    for (;;) {
        const QString url = "uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext";
        // A bridge that connects and then never answers is bounded as well.
        const int left = bound > 0 ? qMax(1, int(bound - clock.elapsed() / 1000)) : 0;
        CallBound bridgeBound(left, [this] { kill(); });
        try {
            context.set(resolver->resolve(toOUString(url)), UNO_QUERY_THROW);
            desktop = css::frame::Desktop::create(context);
            recordVersionStarted();
            bridgeBound.release();
            if (!bridgeBound.fired())
                return;
        } catch (const css::connection::NoConnectException &) {
            // Not listening yet.
        } catch (const css::uno::Exception &) {
            bridgeBound.release();
            if (!bridgeBound.fired())
                failStart(MsgF("LibreOffice could not be reached: %s", {caughtUnoMessage()}));
        }
        bridgeBound.release();
        if (bridgeBound.fired())
            failStart(
                MsgF("LibreOffice did not start within %d seconds", {QString::number(bound)}));
        if (process->waitForFinished(connectRetryMs)) {
            if (process->exitStatus() == QProcess::NormalExit &&
                process->exitCode() == profileCreatedExitCode && ++restarts <= maxRestarts) {
                launch();
                continue;
            }
            failStart(MsgF("LibreOffice ended while starting, with exit code %d",
                           {QString::number(process->exitCode())}));
        }
        if (creation.cancelled())
            failStart(Msg("The office start was cancelled"));
        if (bound > 0 && clock.elapsed() > bound * 1000LL)
            failStart(
                MsgF("LibreOffice did not start within %d seconds", {QString::number(bound)}));
    }
}

QString OfficeInstance::officeOutput() const {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const qint64 tail = 2000;
    if (log.size() > tail)
        log.seek(log.size() - tail);
    return QString::fromUtf8(log.readAll()).trimmed();
}

void OfficeInstance::failStart(const QString &reason) {
    abandon();
    const QString output = officeOutput();
    throw AutomationError(
        output.isEmpty() ? reason : reason + "\n" + MsgF("The office printed: %s", {output}));
}

void OfficeInstance::ensureRunning() {
    if (!ended && process && process->state() != QProcess::NotRunning &&
        !process->waitForFinished(0) && !IsZombie(pid))
        return;
    abandon();
    throw AutomationError(Msg("LibreOffice is no longer running"));
}

void OfficeInstance::end() {
    if (ended)
        return;
    if (desktop.is() && process && process->state() != QProcess::NotRunning) {
        CallBound bound(officeExitWaitMs / 1000, [this] { kill(); });
        bool ending = true;
        try {
            ending = desktop->terminate();
        } catch (const css::uno::Exception &) {
            // It may end before it answers.
        }
        bound.release();
        if (ending)
            process->waitForFinished(officeExitWaitMs);
    }
    abandon();
}

void OfficeInstance::kill() {
    std::lock_guard guard(killablePidMutex);
    if (killablePid > 0)
        ::kill(pid_t(killablePid), SIGKILL);
}

void OfficeInstance::abandon() {
    {
        // Once this is zero nothing kills by this id, so reaping is safe.
        std::lock_guard guard(killablePidMutex);
        killablePid = 0;
    }
    ended = true;
    viewlessModels.clear();
    desktop.clear();
    context.clear();
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(officeExitWaitMs);
    }
    lock.release();
    std::lock_guard guard(liveOffices().mutex);
    liveOffices().offices.erase(this);
}

// A node of the office's configuration, to read, or to change and commit.
Reference<css::uno::XInterface> OfficeInstance::configurationNode(const char *path, bool update) {
    const Reference<css::lang::XMultiServiceFactory> provider =
        css::configuration::theDefaultProvider::get(context);
    css::beans::PropertyValue node;
    node.Name = "nodepath";
    node.Value <<= OUString::createFromAscii(path);
    Sequence<Any> args(1);
    args.getArray()[0] <<= node;
    return provider->createInstanceWithArguments(
        update ? OUString("com.sun.star.configuration.ConfigurationUpdateAccess")
               : OUString("com.sun.star.configuration.ConfigurationAccess"),
        args);
}

QString OfficeInstance::version() {
    // Read once per office; asking again only checks that it still runs.
    ensureRunning();
    if (!cachedVersion.isEmpty())
        return cachedVersion;
    cachedVersion = call([this] {
        const Reference<css::container::XNameAccess> product(
            configurationNode("/org.openoffice.Setup/Product", false), UNO_QUERY_THROW);
        OUString text;
        product->getByName("ooSetupVersionAboutBox") >>= text;
        return toQString(text);
    });
    return cachedVersion;
}

// A start of a version the profile has not recorded yet runs the office's
// tests of its drawing back end, most of the CPU time of a start. The office
// records the version only once it shows a document window, which a headless
// office never does: without this every start on the reused profile ran them.
// The tests decide nothing for a headless office; it only writes their log.
void OfficeInstance::recordVersionStarted() {
    try {
        const Reference<css::container::XNameAccess> product(
            configurationNode("/org.openoffice.Setup/Product", true), UNO_QUERY_THROW);
        OUString current;
        OUString recorded;
        product->getByName("ooSetupVersion") >>= current;
        product->getByName("ooSetupLastVersion") >>= recorded;
        if (current.isEmpty() || current == recorded)
            return;
        Reference<css::container::XNameReplace>(product, UNO_QUERY_THROW)
            ->replaceByName("ooSetupLastVersion", Any(current));
        Reference<css::util::XChangesBatch>(product, UNO_QUERY_THROW)->commitChanges();
    } catch (const css::uno::Exception &) {
        // Only the speed of the next start depends on it.
    }
}

// Writing a page, the office puts a lock file ".~lock.<page>#" beside it, eight
// bytes longer than the page's name: a page named with more than 247 bytes could
// not be written. Every office has a profile of its own and opens sources
// read-only, so nothing is shared that a lock would guard.
void OfficeInstance::turnOffLockFiles() {
    if (lockFilesOff)
        return;
    call([this] {
        const Reference<css::container::XNameReplace> misc(
            configurationNode("/org.openoffice.Office.Common/Misc", true), UNO_QUERY_THROW);
        misc->replaceByName("UseLocking", Any(false));
        Reference<css::util::XChangesBatch>(misc, UNO_QUERY_THROW)->commitChanges();
    });
    lockFilesOff = true;
}

// Everything the office reads, a document or a picture it links to, comes
// through its content broker, from the provider registered for the address's
// scheme. Without the providers of server content (http, https, ftp, WebDAV and
// the like) no address a document names reaches the network: a linked picture
// is not loaded and the page links it where the document did. Only removing
// them stops every request; the office's own option against untrusted links
// still lets the Word 97 import ask a server whether a linked picture exists.
void OfficeInstance::applyRemoteContentChoice() {
    const bool reachable = remoteContentWanted;
    if (serversReachable == reachable)
        return;
    call([&] {
        const Reference<css::ucb::XUniversalContentBroker> broker =
            css::ucb::UniversalContentBroker::create(context);
        if (reachable) {
            // Put back last removed first, so that each scheme's providers stack as before.
            for (auto info = removedProviders.rbegin(); info != removedProviders.rend(); ++info)
                broker->registerContentProvider(info->ContentProvider, info->Scheme, false);
            removedProviders.clear();
            return;
        }
        // A scheme may have several providers; the broker lists the one in use.
        const int mostProvidersPerScheme = 4;
        bool removed = true;
        for (int pass = 0; removed && pass < mostProvidersPerScheme; ++pass) {
            removed = false;
            const Sequence<css::ucb::ContentProviderInfo> listed = broker->queryContentProviders();
            for (const css::ucb::ContentProviderInfo &info : listed) {
                if (!info.ContentProvider.is() || isLocalScheme(info.Scheme))
                    continue;
                broker->deregisterContentProvider(info.ContentProvider, info.Scheme);
                removedProviders.push_back(info);
                removed = true;
            }
        }
    });
    serversReachable = reachable;
}

// The filter the office reads the file with; empty when it knows none.
OUString OfficeInstance::preferredFilter(const OUString &url) {
    Reference<css::document::XTypeDetection> detection(
        context->getServiceManager()->createInstanceWithContext(
            "com.sun.star.document.TypeDetection", context),
        UNO_QUERY_THROW);
    Sequence<css::beans::PropertyValue> descriptor(1);
    descriptor.getArray()[0].Name = "URL";
    descriptor.getArray()[0].Value <<= url;
    const OUString type = detection->queryTypeByDescriptor(descriptor, true);
    if (type.isEmpty())
        return {};
    // A type the office only knows how to write is of no use here.
    Sequence<css::beans::PropertyValue> properties;
    Reference<css::container::XNameAccess>(detection, UNO_QUERY_THROW)->getByName(type) >>=
        properties;
    OUString filter;
    for (const css::beans::PropertyValue &property : std::as_const(properties))
        if (property.Name == "PreferredFilter")
            property.Value >>= filter;
    return filter;
}

bool OfficeInstance::canOpen(const QString &path) {
    OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(toOUString(QFileInfo(path).absoluteFilePath()),
                                                url) != osl::FileBase::E_None)
        return false;
    return call([&] {
        const OUString filter = preferredFilter(url);
        if (filter.isEmpty())
            return false;
        // dBASE tables are read through a database driver that is packaged
        // apart from the office; the filter is known without it.
        if (filter == "dBase")
            return context->getServiceManager()
                ->createInstanceWithContext("com.sun.star.comp.sdbc.dbase.ODriver", context)
                .is();
        return true;
    });
}

std::vector<Reference<css::frame::XModel>> OfficeInstance::documents() {
    return call([this] {
        std::vector<Reference<css::frame::XModel>> models;
        Reference<css::container::XEnumeration> all = desktop->getComponents()->createEnumeration();
        while (all->hasMoreElements()) {
            Reference<css::frame::XModel> model(all->nextElement(), UNO_QUERY);
            if (model.is() && !model->getURL().isEmpty())
                models.push_back(model);
        }
        models.insert(models.end(), viewlessModels.begin(), viewlessModels.end());
        return models;
    });
}

Reference<css::frame::XModel> OfficeInstance::open(const QString &path, bool readOnly) {
    const QFileInfo file(path);
    if (!file.isFile())
        throw AutomationError(MsgF("The file %s could not be found", {path}));
    OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(toOUString(file.absoluteFilePath()), url) !=
        osl::FileBase::E_None)
        throw AutomationError(MsgF("The file %s could not be found", {path}));
    // Only the shipped macro template may run its macros; no other document ever does.
    const bool isTemplate = file.canonicalFilePath() == templateCanonicalPath();
    Sequence<css::beans::PropertyValue> props(3);
    css::beans::PropertyValue *prop = props.getArray();
    prop[0].Name = "Hidden";
    prop[0].Value <<= true;
    prop[1].Name = "ReadOnly";
    prop[1].Value <<= readOnly;
    prop[2].Name = "MacroExecutionMode";
    prop[2].Value <<= isTemplate ? css::document::MacroExecMode::ALWAYS_EXECUTE_NO_WARN
                                 : css::document::MacroExecMode::NEVER_EXECUTE;
    return call([&] {
        if (isTemplate) {
            Reference<css::frame::XModel> model = loadWithoutView(url, props);
            if (model.is())
                return model;
        }
        Reference<css::lang::XComponent> component =
            desktop->loadComponentFromURL(url, "_blank", 0, props);
        Reference<css::frame::XModel> model(component, UNO_QUERY);
        if (!model.is()) {
            if (component.is())
                component->dispose();
            throw AutomationError(MsgF("LibreOffice could not open %s", {path}));
        }
        return model;
    });
}

// The template only serves its macros: loaded into a model of its kind without
// a frame or view, nothing is laid out or drawn for it. Empty when the office
// names no filter or kind of document for the file.
Reference<css::frame::XModel>
OfficeInstance::loadWithoutView(const OUString &url,
                                const Sequence<css::beans::PropertyValue> &props) {
    const OUString filter = preferredFilter(url);
    if (filter.isEmpty())
        return {};
    Sequence<css::beans::PropertyValue> filterProperties;
    Reference<css::container::XNameAccess>(
        context->getServiceManager()->createInstanceWithContext(
            "com.sun.star.document.FilterFactory", context),
        UNO_QUERY_THROW)
            ->getByName(filter) >>= filterProperties;
    OUString service;
    for (const css::beans::PropertyValue &property : std::as_const(filterProperties))
        if (property.Name == "DocumentService")
            property.Value >>= service;
    if (service.isEmpty())
        return {};
    Reference<css::frame::XLoadable> loadable(
        context->getServiceManager()->createInstanceWithContext(service, context), UNO_QUERY);
    Reference<css::frame::XModel> model(loadable, UNO_QUERY);
    if (!model.is())
        return {};
    Sequence<css::beans::PropertyValue> args(props.getLength() + 2);
    std::copy(props.begin(), props.end(), args.getArray());
    args.getArray()[props.getLength()].Name = "URL";
    args.getArray()[props.getLength()].Value <<= url;
    args.getArray()[props.getLength() + 1].Name = "FilterName";
    args.getArray()[props.getLength() + 1].Value <<= filter;
    try {
        loadable->load(args);
    } catch (const css::uno::Exception &) {
        Reference<css::lang::XComponent>(model, UNO_QUERY_THROW)->dispose();
        throw;
    }
    viewlessModels.push_back(model);
    return model;
}

void OfficeInstance::closed(const Reference<css::frame::XModel> &model) {
    std::erase(viewlessModels, model);
}

OfficeInstance::MacroHolder OfficeInstance::macroHolder(const QString &library) {
    MacroHolder found;
    for (const Reference<css::frame::XModel> &model : documents()) {
        const MacroHolder candidate = call([&] {
            MacroHolder holder;
            Reference<css::document::XEmbeddedScripts> scripts(model, UNO_QUERY);
            if (!scripts.is())
                return holder;
            Reference<css::script::XLibraryContainer> basic(scripts->getBasicLibraries(),
                                                            UNO_QUERY);
            if (basic.is() && basic->hasByName(toOUString(library))) {
                holder.model = model;
                holder.mayRun = scripts->getAllowMacroExecution();
            }
            return holder;
        });
        if (candidate.mayRun)
            return candidate;
        if (!found.model.is())
            found = candidate;
    }
    return found;
}

Reference<css::script::provider::XScript> OfficeInstance::findScript(const QString &macro) {
    const auto known = scripts.find(macro);
    if (known != scripts.end())
        return known->second;
    // The script provider runs a document's macros whatever the document was
    // loaded with, so the office's verdict on the document is checked here.
    const MacroHolder holder = macroHolder(macro.section('.', 0, 0));
    if (!holder.model.is())
        throw AutomationError(MsgF("No open document holds the macro %s", {macro}));
    if (!holder.mayRun)
        throw AutomationError(
            MsgF("The macro %s belongs to a document whose macros may not run", {macro}));
    const Reference<css::script::provider::XScript> script = call([&] {
        Reference<css::script::provider::XScriptProviderSupplier> supplier(holder.model,
                                                                           UNO_QUERY_THROW);
        return supplier->getScriptProvider()->getScript(
            toOUString("vnd.sun.star.script:" + macro + "?language=Basic&location=document"));
    });
    scripts[macro] = script;
    return script;
}

AutoValue OfficeInstance::run(const QString &macro, const QStringList &arguments) {
    const Reference<css::script::provider::XScript> script = findScript(macro);
    applyRemoteContentChoice();
    turnOffLockFiles();
    Sequence<Any> inValues(arguments.size());
    for (qsizetype i = 0; i < arguments.size(); ++i)
        inValues.getArray()[i] <<= toOUString(arguments.at(i));
    const Any result = call([&] {
        Sequence<sal_Int16> outIndex;
        Sequence<Any> outValues;
        return script->invoke(inValues, outIndex, outValues);
    });
    OUString text;
    sal_Int32 number = 0;
    bool flag = false;
    double real = 0;
    if (result >>= text)
        return toQString(text);
    if (result.getValueTypeClass() == css::uno::TypeClass_BOOLEAN && (result >>= flag))
        return flag;
    if (result >>= number)
        return number;
    if (result >>= real)
        return real;
    return AutoValue();
}

namespace {
// The objects the engine sees. Each holds the office it belongs to.
class OfficeObject : public AutoObject {
  public:
    explicit OfficeObject(std::shared_ptr<OfficeInstance> office) : office(std::move(office)) {}
    void putProperty(const QString &name, const AutoValue &) override { unknownName(name); }

  protected:
    // A call without arguments of a name that is no method reads the property.
    AutoValue propertyCall(const QString &name, const PositionalArgs &positional,
                           const NamedArgs &named) {
        if (!positional.isEmpty() || !named.isEmpty())
            unknownName(name);
        return getProperty(name);
    }
    std::shared_ptr<OfficeInstance> office;
};

class DocumentObject : public OfficeObject {
  public:
    DocumentObject(std::shared_ptr<OfficeInstance> office, Reference<css::frame::XModel> model)
        : OfficeObject(std::move(office)), model(std::move(model)) {}

    AutoValue getProperty(const QString &name) override {
        if (sameName(name, "FullName"))
            return fullName();
        unknownName(name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        if (!sameName(name, "Close"))
            return propertyCall(name, positional, named);
        close(argument(positional, named, 0, "SaveChanges").toBool());
        return AutoValue();
    }

  private:
    QString fullName() {
        const OUString url = office->call([this] { return model->getURL(); });
        OUString path;
        if (osl::FileBase::getSystemPathFromFileURL(url, path) != osl::FileBase::E_None)
            return toQString(url);
        return toQString(path);
    }
    void close(bool save) {
        office->forgetScripts();
        office->call([&] {
            if (save)
                Reference<css::frame::XStorable>(model, UNO_QUERY_THROW)->store();
            Reference<css::util::XCloseable> closeable(model, UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                Reference<css::lang::XComponent>(model, UNO_QUERY_THROW)->dispose();
        });
        office->closed(model);
    }
    Reference<css::frame::XModel> model;
};

class DocumentsObject : public OfficeObject {
  public:
    using OfficeObject::OfficeObject;

    AutoValue getProperty(const QString &name) override {
        if (sameName(name, "Count"))
            return qint64(models().size());
        unknownName(name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        if (sameName(name, "Item"))
            return item(argument(positional, named, 0, "Index").toInt());
        if (sameName(name, "Open")) {
            // Positions as the word processor numbers them: FileName, ConfirmConversions, ReadOnly.
            const QString path = argument(positional, named, 0, "FileName").toString();
            const bool readOnly = argument(positional, named, 2, "ReadOnly").toBool();
            listed.reset();
            return AutoObjectPtr(
                std::make_shared<DocumentObject>(office, office->open(path, readOnly)));
        }
        return propertyCall(name, positional, named);
    }

  private:
    // The documents as listed once for this collection object: a count and
    // the items read after it answer from the same listing, each listing
    // being several calls into the office.
    const std::vector<Reference<css::frame::XModel>> &models() {
        if (!listed)
            listed = office->documents();
        return *listed;
    }
    AutoValue item(qint64 index) {
        const auto &all = models();
        if (index < 1 || index > qint64(all.size()))
            throw AutomationError(Msg("The requested member of the collection does not exist."));
        return AutoObjectPtr(std::make_shared<DocumentObject>(office, all[size_t(index - 1)]));
    }
    std::optional<std::vector<Reference<css::frame::XModel>>> listed;
};
} // namespace

LibreOfficeApplication::LibreOfficeApplication(const CreationContext &context)
    : office(std::make_shared<OfficeInstance>(context)) {}

LibreOfficeApplication::~LibreOfficeApplication() {
    office->end();
}

AutoValue LibreOfficeApplication::getProperty(const QString &name) {
    if (sameName(name, "Version")) {
        try {
            return office->version();
        } catch (const AutomationError &) {
            // An office that cannot tell its version is of no further use.
            office->abandon();
            throw;
        }
    }
    if (sameName(name, "Visible"))
        return false;
    if (sameName(name, "Documents"))
        return AutoObjectPtr(std::make_shared<DocumentsObject>(office));
    unknownName(name);
}

void LibreOfficeApplication::putProperty(const QString &name, const AutoValue &value) {
    if (sameName(name, "LoadRemoteContent")) {
        office->setLoadRemoteContent(value.toBool());
        return;
    }
    // The office always stays hidden.
    if (!sameName(name, "Visible"))
        unknownName(name);
}

AutoValue LibreOfficeApplication::invoke(const QString &name, const PositionalArgs &positional,
                                         const NamedArgs &named) {
    if (sameName(name, "Run")) {
        // Word's Run: the macro's name, then the arguments it is called with.
        QStringList arguments;
        for (qsizetype i = 1; i < positional.size(); ++i)
            arguments << positional.at(i).toString();
        return office->run(argument(positional, named, 0, "MacroName").toString(), arguments);
    }
    // Whether the office has a filter that reads the file.
    if (sameName(name, "CanOpen"))
        return office->canOpen(argument(positional, named, 0, "FileName").toString());
    if (sameName(name, "Quit")) {
        office->end();
        return AutoValue();
    }
    if (!positional.isEmpty() || !named.isEmpty())
        unknownName(name);
    return getProperty(name);
}

void LibreOfficeApplication::abort() {
    office->kill();
}

qint64 LibreOfficeApplication::processId() const {
    return office->processId();
}

QString LibreOfficeApplication::profileFolder() const {
    return office->profileFolder();
}

QString OfficeProfileLockPath(const QString &profileFolder) {
    QString folder = profileFolder;
    while (folder.endsWith(u'/'))
        folder.chop(1);
    return folder + ".lock";
}

QStringList WordProcessorProgIds() {
    return {"Word.Application", "Word.Application.8", "Word.Application.9", "Word.Application.10",
            "Word.Basic"};
}

namespace {
// The office of this process, chosen when the automation is registered. One
// per process: the UNO runtime is started once, from the first office's files.
std::mutex officeChoice;
std::optional<OfficeLocation> chosenOffice;

OfficeLocation locateOffice(const QString &configuredPath) {
    const QString forced = qEnvironmentVariable("QUILLMARK_OFFICE_PROGRAM");
    if (!forced.isEmpty())
        return {WithTrailingSlash(forced), {WithTrailingSlash(forced)}};
    return FindOffice(SystemOfficeSearch(configuredPath));
}
} // namespace

OfficeLocation OfficeInUse() {
    {
        const std::lock_guard lock(officeChoice);
        if (chosenOffice && qEnvironmentVariableIsEmpty("QUILLMARK_OFFICE_PROGRAM"))
            return *chosenOffice;
    }
    return locateOffice({});
}

QString OfficeProgramFolder() {
    return OfficeInUse().programFolder;
}

bool IsOfficeInstalled() {
    const QString folder = OfficeProgramFolder();
    return !folder.isEmpty() && QFileInfo(folder + "soffice.bin").isExecutable() &&
           QFileInfo::exists(folder + "fundamentalrc");
}

bool RegisterLibreOfficeAutomation(const QString &configuredPath) {
    const OfficeLocation office = locateOffice(configuredPath);
    {
        const std::lock_guard lock(officeChoice);
        chosenOffice = office;
    }
    const bool installed = IsOfficeInstalled();
    // Without an office, a start says where it was looked for.
    const QString missing = !office.found()
                                ? office.notFoundMessage()
                                : MsgF("LibreOffice was not found in %s", {office.programFolder});
    for (const QString &progId : WordProcessorProgIds()) {
        if (installed)
            RegisterAutomationClass(progId, [](const CreationContext &context) {
                return std::make_shared<LibreOfficeApplication>(context);
            });
        else
            RegisterAutomationClass(progId, [missing](const CreationContext &) -> AutoObjectPtr {
                throw ServerNotInstalledError(missing);
            });
    }
    return installed;
}
