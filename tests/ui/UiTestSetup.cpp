// SPDX-License-Identifier: MIT
// The QML tests' entry point: a private home, a launcher service on 127.0.0.1, and TestControl, through which
// the tests make real AppState objects and put them into the states start-up, sign-in and launches produce.
#include "core/AppState.h"
#include "core/Preferences.h"
#include "core/UpdaterViewModel.h"
#include "core/VersionListModel.h"
#include "foundation/CError.h"
#include "platform/SecureStore.h"
#include "platform/Updater.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"
#include "ui/HearthmarkApp.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <functional>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(HearthmarkPlugin)

namespace hm::test {

// An updater whose flag and check outcome the test sets.
class TestUpdater : public Updater {
    Q_OBJECT
public:
    using Updater::Updater;
    bool canCheckForUpdates() const override { return m_can; }
    void checkForUpdates() override { ++checks; }
    QString unavailableReason() const override { return m_can ? QString() : reason; }
    void setCan(bool can) {
        m_can = can;
        emit canCheckForUpdatesChanged();
    }
    int checks = 0;
    QString reason;

private:
    bool m_can = false;
};

class TestControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
public:
    explicit TestControl(QObject* parent = nullptr) : QObject(parent) {
        QDesktopServices::setUrlHandler("https", this, "recordUrl");
        QDesktopServices::setUrlHandler("http", this, "recordUrl");
        QDesktopServices::setUrlHandler("file", this, "recordUrl");
        m_server.serve("/api/preflight", "{}", 404);
        m_server.serve("/api/manifest", manifestText().toStdString());
        // The refresh never answers within a test, so the refresh view stays in its progress state.
        answerRefresh(200, "{}", 60000);
        LauncherService::configure(QString::fromStdString(m_server.url("/api")));
    }
    ~TestControl() override {
        for (const char* scheme : {"https", "http", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
        for (auto& process : m_processes)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    // A fresh AppState over an in-memory secure store and empty preferences, against the test service.
    Q_INVOKABLE hm::AppState* newAppState() {
        for (const QString& key :
             {AppState::favoritesKey, AppState::memoryKey, AppState::refreshTokenKey, AppState::serviceKey})
            Preferences::shared().remove(key);
        auto* state = new AppState(std::make_shared<MemorySecureStore>(), LauncherService::shared(), this);
        return state;
    }
    // The same as the installed launcher finds it at its first start: no service address anywhere.
    Q_INVOKABLE hm::AppState* newAppStateWithoutService() {
        for (const QString& key :
             {AppState::favoritesKey, AppState::memoryKey, AppState::refreshTokenKey, AppState::serviceKey})
            Preferences::shared().remove(key);
        return new AppState(std::make_shared<MemorySecureStore>(), LauncherService(), this);
    }
    // The test service's address, as a player would type it.
    Q_INVOKABLE QString serviceAddress() const { return QString::fromStdString(m_server.url("/api")); }
    Q_INVOKABLE QString storedService() const { return Preferences::shared().value(AppState::serviceKey).toString(); }

    // The same against another service address (one from which no request can be formed, say).
    Q_INVOKABLE hm::AppState* newAppStateAt(const QString& serviceURL) {
        for (const QString& key : {AppState::favoritesKey, AppState::memoryKey, AppState::refreshTokenKey})
            Preferences::shared().remove(key);
        return new AppState(std::make_shared<MemorySecureStore>(), LauncherService(QUrl(serviceURL)), this);
    }
    // How the service's "auth/refresh" answers: held back, then the connection dropped without an answer.
    Q_INVOKABLE void dropRefresh(int stallMilliseconds) {
        LoopbackServer::Reply dropped;
        dropped.body = "{}";
        dropped.reset = true;
        dropped.stall = std::chrono::milliseconds(stallMilliseconds);
        m_server.serve("/api/auth/refresh", dropped);
    }

    // "idle", "success" (the fixture manifest) or "failure" with a message and an optional link.
    Q_INVOKABLE void setInitialization(hm::AppState* state, const QString& kind, const QString& message = {},
                                       const QString& url = {}) {
        if (kind == "success")
            state->setInitializationStatusForTest(InitStatus::success(VersionManifest::decode(manifestText())));
        else if (kind == "failure")
            state->setInitializationStatusForTest(InitStatus::failed(
                {message.toStdString(), url.isEmpty() ? std::nullopt : std::optional(url.toStdString())}));
        else
            state->setInitializationStatusForTest({});
    }

    // A version list that could not be read: what happened in plain words, and Try Again.
    Q_INVOKABLE void setStartupFailure(hm::AppState* state, const QString& cause) {
        const auto error =
            std::make_exception_ptr(CError::networkError("Connection refused").withCause(cause.toStdString()));
        state->setInitializationStatusForTest(InitStatus::failed({genericDescription(error), std::nullopt}, error));
    }

    // Offline on the fixture manifest, with the given versions kept from online launches.
    Q_INVOKABLE void setOffline(hm::AppState* state, const QStringList& installed, const QString& cause) {
        std::set<std::string> ids;
        for (const QString& id : installed)
            ids.insert(id.toStdString());
        state->setOfflineVersionsForTest(std::move(ids));
        state->setInitializationStatusForTest(InitStatus::offlineWith(
            VersionManifest::decode(manifestText()),
            std::make_exception_ptr(CError::networkError("Connection refused").withCause(cause.toStdString()))));
    }

    // The install marks of a window's version list: version id to the number of files missing (0: installed).
    Q_INVOKABLE void setInstallMarks(QObject* window, const QVariantMap& missing) {
        std::map<std::string, std::size_t> files;
        for (auto it = missing.cbegin(); it != missing.cend(); ++it)
            files[it.key().toStdString()] = it.value().toUInt();
        for (auto* model : window->findChildren<VersionListModel*>())
            model->setMissingFilesForTest(files);
    }

    Q_INVOKABLE void signIn(hm::AppState* state, const QString& name) {
        state->setCredentials(SignInResult{"0123", name.toStdString(), "game-token", "refresh-token"});
    }
    Q_INVOKABLE void setRefreshToken(hm::AppState* state, const QString& token) { state->setAzureRefreshToken(token); }
    Q_INVOKABLE void setSignInNotice(hm::AppState* state, const QString& notice) { state->setSignInNotice(notice); }
    // How the service's "auth/refresh" answers from now on (by default it never answers within a test).
    Q_INVOKABLE void answerRefresh(int status, const QString& body, int stallMilliseconds = 0) {
        LoopbackServer::Reply refresh;
        refresh.status = status;
        refresh.body = body.toStdString();
        refresh.stall = std::chrono::milliseconds(stallMilliseconds);
        m_server.serve("/api/auth/refresh", refresh);
    }
    // A callback the waiting sign-in takes: the query items, with the state of its start address.
    Q_INVOKABLE QString callbackFor(const QString& startAddress, const QString& items) const {
        const QString state = QUrlQuery(QUrl(startAddress)).queryItemValue("state");
        return "hearthmark://auth?" + items + "&state=" + state;
    }
    // The credentials record as the service sends it.
    Q_INVOKABLE QString recordText(const QString& name) const {
        return QString::fromUtf8(SignInResult{"0123", name.toStdString(), "game-token", "refresh-token"}.encode());
    }
    // The credentials record as a callback carries it: Base64, percent-encoded.
    Q_INVOKABLE QString encodedRecord(const QString& name) const {
        const QByteArray record = SignInResult{"0123", name.toStdString(), "game-token", "refresh-token"}.encode();
        return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(record.toBase64())));
    }
    Q_INVOKABLE QString refreshToken(hm::AppState* state) const { return state->azureRefreshToken(); }
    Q_INVOKABLE void setDirectories(hm::AppState* state, const QString& launcher, const QString& minecraft) {
        state->setDirectoriesForTest(launcher.toStdString(), minecraft.toStdString());
    }
    Q_INVOKABLE QString storedFavorites() const {
        return Preferences::shared().value(AppState::favoritesKey).toString();
    }
    Q_INVOKABLE void storeMemory(int gigabytes) { Preferences::shared().setValue(AppState::memoryKey, gigabytes); }
    Q_INVOKABLE int storedMemory() const { return Preferences::shared().value(AppState::memoryKey).toInt(); }

    // The launch states; "running" starts a real child process that Stop ends, and "exited" is the idle row of a
    // game that ended with the code given as the text. A starting step takes its fraction from setProgress; a
    // failure may carry a cause. Every state but idle comes with a log holding `log`.
    Q_INVOKABLE void setLaunch(hm::AppState* state, const QString& kind, const QString& versionKey,
                               const QString& text = {}, const QString& cause = {}, const QString& log = {}) {
        const VersionType version = versionKey == "release_unspecified" ? VersionType::release()
                                    : versionKey == "snapshot_unspecified"
                                        ? VersionType::snapshot()
                                        : VersionType::custom(versionKey.mid(7).toStdString());
        LaunchStatus status;
        if (kind == "starting") {
            LaunchStep step = LaunchStep::none;
            for (int at = 0; at <= int(LaunchStep::launchingGame); ++at)
                if (launchStepText(LaunchStep(at)) == text)
                    step = LaunchStep(at);
            status = LaunchStatus::starting(version, step);
            status.downloads = m_downloads;
        } else if (kind == "failed") {
            // The row leads with the text, the cause beneath it.
            status =
                LaunchStatus::failed(version, text,
                                     cause.isEmpty() ? std::exception_ptr()
                                                     : std::make_exception_ptr(CError::networkError(text.toStdString())
                                                                                   .withCause(text.toStdString())
                                                                                   .withHint(cause.toStdString())));
        } else if (kind == "running") {
            auto* process = new QProcess(this);
            m_processes.push_back(process);
            connect(process, &QProcess::finished, state, [state, version] {
                LaunchStatus idle;
                idle.version = version;
                state->setLaunchStatusForTest(idle);
            });
            process->start("sleep", {"60"});
            process->waitForStarted(10000);
            status = LaunchStatus::running(version, process);
        } else if (kind == "exited") {
            status.version = version;
            status.exitCode = text.toInt();
        } else {
            state->setLaunchStatusForTest(LaunchStatus::idle());
            return;
        }
        auto* gameLog = new GameLog(versionKey.startsWith("custom_") ? versionKey.mid(7) : versionKey, state);
        gameLog->append(log.toUtf8());
        status.log = gameLog;
        status.launch = ++m_launches;
        state->setLaunchStatusForTest(status);
    }
    // The download fractions the next starting launch shows (as the counts of batches that far along).
    Q_INVOKABLE void setProgress(hm::AppState*, double java, double assets, double libraries) {
        auto along = [](double fraction) {
            const auto received = static_cast<std::uint64_t>(std::lround(fraction * 1000));
            return FileCounts{received > 0, 0, 1, received, received, 1000};
        };
        m_downloads = {};
        m_downloads.java = java;
        m_downloads.assets = along(assets);
        m_downloads.libraries = along(libraries);
    }
    Q_INVOKABLE void presentAlert(hm::AppState* state, const QString& title, const QString& message) {
        state->presentAlert(title, message.isEmpty() ? std::nullopt : std::optional(message));
    }

    Q_INVOKABLE hm::UpdaterViewModel* newUpdater() {
        auto updater = std::make_unique<TestUpdater>();
        m_updater = updater.get();
        return new UpdaterViewModel(std::move(updater), this);
    }
    Q_INVOKABLE void updaterReports(bool can, const QString& reason = {}) {
        m_updater->reason = reason;
        m_updater->setCan(can);
    }
    Q_INVOKABLE void updaterFinds(const QString& title, const QString& message, const QString& link) {
        emit m_updater->checkFinished(title, message, QUrl(link));
    }
    Q_INVOKABLE int updaterChecks() const { return m_updater->checks; }

    // The manifest answers only after this many milliseconds (0: at once).
    Q_INVOKABLE void stallManifest(int milliseconds) {
        LoopbackServer::Reply manifest;
        manifest.body = manifestText().toStdString();
        manifest.stall = std::chrono::milliseconds(milliseconds);
        m_server.serve("/api/manifest", manifest);
    }
    // The manifest asks to be given time (503 with Retry-After) until it is served again.
    Q_INVOKABLE void busyManifest(int seconds) {
        LoopbackServer::Reply busy;
        busy.status = 503;
        busy.body = "busy";
        busy.headers = {{"Retry-After", std::to_string(seconds)}};
        m_server.serve("/api/manifest", busy);
    }
    // The application object as main() makes it, over an in-memory secure store and a test updater.
    Q_INVOKABLE hm::HearthmarkApp* newApp() {
        auto updater = std::make_unique<TestUpdater>();
        m_updater = updater.get();
        return new HearthmarkApp(std::make_shared<MemorySecureStore>(), std::move(updater), std::nullopt, this);
    }
    Q_INVOKABLE hm::AppState* appStateOf(hm::HearthmarkApp* app) { return &app->appState(); }
    Q_INVOKABLE void deleteApp(hm::HearthmarkApp* app) { delete app; }

    Q_INVOKABLE int requestCount(const QString& path) const { return m_server.requestCount(path.toStdString()); }
    Q_INVOKABLE void resetRequests() { m_server.resetCounts(); }
    // Whether a start-up sequence runs: one that began would say so at once, before its first request.
    Q_INVOKABLE bool startingUp(hm::AppState* state) const { return state->startingUp(); }
    QStringList openedUrls() const { return m_openedUrls; }
    // Ends the log of the version's last launch, as the end of its game does.
    Q_INVOKABLE void finishLog(hm::AppState* state, const QString& versionKey) {
        for (const VersionType& version : {VersionType::release(), VersionType::snapshot()})
            if (version.keyText() == versionKey.toStdString() && state->launchStatus(version).log)
                state->launchStatus(version).log->finish();
        const auto custom = VersionType::custom(versionKey.mid(7).toStdString());
        if (state->launchStatus(custom).log)
            state->launchStatus(custom).log->finish();
    }
    Q_INVOKABLE void clearOpenedUrls() {
        m_openedUrls.clear();
        emit openedUrlsChanged();
    }

    // A key typed into a window, through its input events.
    Q_INVOKABLE void keyClick(QObject* window, int key, int modifiers = 0) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            QTest::keyClick(quick, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    // Types a name into the file name field of the window's open file dialog, as a user would.
    Q_INVOKABLE bool typeFileName(QObject* window, const QString& name) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick)
            return false;
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == "fileNameTextField")
                return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = find(child))
                    return found;
            return nullptr;
        };
        QQuickItem* field =
            find(quick->contentItem()->parentItem() ? quick->contentItem()->parentItem() : quick->contentItem());
        if (!field)
            return false;
        field->forceActiveFocus();
        field->setProperty("text", name);
        return true;
    }
    // The window's pixels as a PNG in the build folder's "screenshots" folder; returns the file.
    Q_INVOKABLE QString screenshot(QObject* window, const QString& name) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick)
            return {};
        QDir().mkpath(HEARTHMARK_SCREENSHOT_DIR);
        const QString file = QStringLiteral(HEARTHMARK_SCREENSHOT_DIR "/%1.png").arg(name);
        return quick->grabWindow().save(file) ? file : QString();
    }
    Q_INVOKABLE QString temporaryFolder() const { return m_temporary.path(); }
    Q_INVOKABLE bool fileExists(const QString& path) const { return QFile::exists(path); }
    Q_INVOKABLE bool writeFile(const QString& path, const QString& text) const {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
    }
    Q_INVOKABLE QString readFile(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

signals:
    void openedUrlsChanged();

public slots:
    void recordUrl(const QUrl& url) {
        m_openedUrls << url.toString();
        emit openedUrlsChanged();
    }

private:
    // The fixture manifest with its documents on the test service, so that nothing leaves 127.0.0.1.
    QByteArray manifestText() const {
        QByteArray text = fixture("manifest/version_manifest_v2.json");
        return text.replace("https://piston-meta.mojang.com", QByteArray::fromStdString(m_server.base()));
    }

    LoopbackServer m_server;
    TestUpdater* m_updater = nullptr;
    QStringList m_openedUrls;
    std::vector<QProcess*> m_processes;
    quint64 m_launches = 1000;   // launch numbers of the states set here
    LaunchDownloads m_downloads; // what setProgress asked the next starting launch to show
    QTemporaryDir m_temporary;
};

class Setup : public QObject {
    Q_OBJECT
public:
    Setup() {
        const QByteArray root = m_home.path().toUtf8();
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, root + "/" + variable);
        qputenv("HOME", root);
        QDir().mkpath(m_home.path() + "/runtime");
        QFile::setPermissions(m_home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", root + "/runtime");
        // A sign-in started by a view opens no real browser.
        qputenv("BROWSER", "true");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
            qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
    }

public slots:
    void applicationAvailable() {
        QCoreApplication::setOrganizationName("Hearthmark Tests");
        QCoreApplication::setApplicationName("hearthmark-ui-tests");
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        if (!m_control) {
            m_control = new TestControl(this);
            qmlRegisterSingletonInstance("HearthmarkTest", 1, 0, "TestControl", m_control);
        }
    }

private:
    QTemporaryDir m_home;
    TestControl* m_control = nullptr;
};

} // namespace hm::test

QUICK_TEST_MAIN_WITH_SETUP(hearthmark_ui, hm::test::Setup)

#include "UiTestSetup.moc"
