// SPDX-License-Identifier: MIT
// The launcher's single piece of shared, observable state: the outcome of start-up, the launches (one report
// per version), the player's credentials (memory only) and three persisted preferences. Lives on the main thread; every
// change notifies through its own signal and through changed(). It owns the running launch: when it goes away, the
// launch stops.
#pragma once

#include "account/LauncherService.h"
#include "core/GameLog.h"
#include "core/LaunchStep.h"
#include "core/States.h"
#include "foundation/CError.h"
#include "foundation/FileCounts.h"
#include "foundation/HttpClient.h"
#include "metadata/VersionManifest.h"
#include "platform/SecureStore.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace hm {

// The outcome of start-up.
struct InitStatus {
    using Kind = states::Init;
    Kind kind = Kind::Idle;
    std::shared_ptr<const VersionManifest> manifest; // success
    PreflightResponse failure;                       // failure
    // Failure of the version list (not a preflight answer), and offline: what went wrong, its cause in plain
    // words naming the service's address.
    std::exception_ptr error;
    bool offline = false; // success: the launcher runs on what it kept, as the service cannot be reached

    static InitStatus success(VersionManifest manifest);
    static InitStatus failed(PreflightResponse response, std::exception_ptr error = {});
    static InitStatus offlineWith(VersionManifest kept, std::exception_ptr error);
};

// The downloads of one launch so far: the Java step's own fraction (0.1, 0.4 and 1.0 around the client jar and the
// runtime) and the files of each download.
struct LaunchDownloads {
    double java = 0;
    FileCounts clientJar, runtime, assets, libraries;
    std::string runtimeName; // "Java 17 runtime", once the runtime's description is in

    bool operator==(const LaunchDownloads&) const = default;
};

// The report of one launch: its version, its step with that step's progress, and when it fails the error itself
// (its kind, text and cause travel together; each front end chooses how to show them). AppState keeps one per
// version, so launches side by side never touch each other's.
struct LaunchStatus {
    using Kind = states::Launch;
    Kind kind = Kind::Idle;
    std::optional<VersionType> version; // every case but the initial idle
    QString text;                       // starting: the step's text; failed: why (the launch failure text)
    QPointer<QProcess> process;         // running
    LaunchStep step = LaunchStep::none; // starting
    LaunchDownloads downloads;          // starting: what the downloads have done so far
    std::exception_ptr error;           // failed: the error, when a step reported one
    QString note;                       // starting: what the launch waits for (another launch's lock), if anything
    std::optional<int> exitCode;        // idle: how the last game of this version ended, when it ended badly
    bool crashed = false;               // idle: that game crashed
    QPointer<GameLog> log;              // the log of the launch, once it has begun
    quint64 launch = 0;                 // which launch of this AppState the report is of (0: none)

    static LaunchStatus idle() { return {}; }
    static LaunchStatus starting(VersionType version, LaunchStep step) {
        LaunchStatus status;
        status.kind = Kind::Starting;
        status.version = std::move(version);
        status.step = step;
        status.text = launchStepText(step);
        return status;
    }
    static LaunchStatus running(VersionType version, QProcess* process) {
        LaunchStatus status;
        status.kind = Kind::Running;
        status.version = std::move(version);
        status.process = process;
        return status;
    }
    static LaunchStatus failed(VersionType version, QString why, std::exception_ptr error = {}) {
        LaunchStatus status;
        status.kind = Kind::Failed;
        status.version = std::move(version);
        status.text = std::move(why);
        status.error = std::move(error);
        return status;
    }
    // failed: the failure as the player reads it; a failure without an error (not signed in, the version gate)
    // is its text alone.
    FailureText failure() const;
    // The game's end, as a row says it: "The game exited with code N", or nothing for a clean end.
    QString exitText() const;
    // Starting: the files of the step shown (none outside the download steps).
    FileCounts counts() const;
    // Starting: the step's progress from 0 to 1; -1 when the step tells none.
    double fraction() const;
};

// The service a run of the launcher uses: the one LauncherService::configuredBaseURL chooses over the address kept
// in the preferences, or none, with why the chosen address cannot be used.
struct ServiceChoice {
    LauncherService service;                    // not configured: none, or the address is refused
    ServiceSource source = ServiceSource::none; // where the address came from
    QString text;                               // the address as it was set
    QString problem;                            // why it cannot be used; empty when it can (or none is set)
};

// How one launch runs (the command line: install only, a one-off memory amount).
struct LaunchOptions {
    bool startGame = true;              // false: stop once everything is installed; the status returns to idle
    std::optional<int> memoryGigabytes; // used instead of selectedMemoryAllocation, for this launch only
};

class AppState : public QObject {
    Q_OBJECT
    // Sign-in: false until the secure store has answered the start-up read of the refresh token.
    Q_PROPERTY(bool refreshTokenRestored READ refreshTokenRestored NOTIFY refreshTokenRestoredChanged)
    Q_PROPERTY(QString launcherDirectory READ launcherDirectoryText NOTIFY launcherDirectoryChanged)
    Q_PROPERTY(QString minecraftDirectory READ minecraftDirectoryText NOTIFY minecraftDirectoryChanged)
    Q_PROPERTY(double javaDownload READ javaDownload NOTIFY javaDownloadChanged)
    Q_PROPERTY(double libraryDownload READ libraryDownload NOTIFY libraryDownloadChanged)
    Q_PROPERTY(double assetDownload READ assetDownload NOTIFY assetDownloadChanged)
    Q_PROPERTY(int selectedMemoryAllocation READ selectedMemoryAllocation WRITE setSelectedMemoryAllocation NOTIFY
                   selectedMemoryAllocationChanged)
    // The player's own Java executable, used instead of any downloaded runtime; empty: automatic.
    Q_PROPERTY(QString javaPath READ javaPath WRITE setJavaPath NOTIFY javaPathChanged)
    // The platform the launcher plays as ("linux-x86_64"), and where its runtimes come from when javaPath is empty.
    Q_PROPERTY(QString platformName READ platformName CONSTANT)
    Q_PROPERTY(QString automaticJava READ automaticJava CONSTANT)
    Q_PROPERTY(int minimumMemoryAllocation MEMBER minimumMemoryAllocation CONSTANT)
    Q_PROPERTY(int maximumMemoryAllocation MEMBER maximumMemoryAllocation CONSTANT)
    Q_PROPERTY(bool alertPresented READ alertPresented WRITE setAlertPresented NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    // What the views bind to, derived from the fields above (definitions in AppStateQml.cpp).
    Q_PROPERTY(hm::states::Init initializationState READ initializationState NOTIFY initializationStatusChanged)
    Q_PROPERTY(QString preflightMessage READ preflightMessage NOTIFY initializationStatusChanged)
    Q_PROPERTY(QString preflightUrl READ preflightUrl NOTIFY initializationStatusChanged)
    // The "Continue..." link: the answer's url only when it is safe to open (PreflightResponse::link), else empty.
    Q_PROPERTY(QString preflightLink READ preflightLink NOTIFY initializationStatusChanged)
    // Start-up: the cause of a failure in plain words; offline mode and its line; whether Try Again is offered.
    Q_PROPERTY(QString startupCause READ startupCause NOTIFY initializationStatusChanged)
    Q_PROPERTY(bool offline READ offline NOTIFY initializationStatusChanged)
    Q_PROPERTY(QString offlineMessage READ offlineMessage NOTIFY initializationStatusChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY initializationStatusChanged)
    // What start-up waits for while it runs ("the server asked to wait 20 s"); empty otherwise.
    Q_PROPERTY(QString startupNote READ startupNote NOTIFY startupNoteChanged)
    Q_PROPERTY(bool hasCredentials READ hasCredentials NOTIFY credentialsChanged)
    Q_PROPERTY(QString playerName READ playerName NOTIFY credentialsChanged)
    Q_PROPERTY(bool hasRefreshToken READ hasRefreshToken NOTIFY azureRefreshTokenChanged)
    // Why the player has to sign in again (the service refused the stored token); empty once signed in.
    Q_PROPERTY(QString signInNotice READ signInNotice NOTIFY signInNoticeChanged)
    // The launcher service: its address; none yet (the start view asks for one); the last address tried and why
    // it was refused or nothing answered there; the option or variable that fixes it for this run; a Connect
    // that is still asking.
    Q_PROPERTY(QString serviceAddress READ serviceAddress NOTIFY serviceChanged)
    Q_PROPERTY(bool serviceNeeded READ serviceNeeded NOTIFY serviceChanged)
    Q_PROPERTY(QString serviceTyped READ serviceTyped NOTIFY serviceChanged)
    Q_PROPERTY(QString serviceProblem READ serviceProblem NOTIFY serviceChanged)
    Q_PROPERTY(QString serviceFixedBy READ serviceFixedBy NOTIFY serviceChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY serviceChanged)
    Q_PROPERTY(QString serviceRule READ serviceRule CONSTANT)

public:
    static inline const QString memoryKey = QStringLiteral("selected-memory-allocation");
    // The game's memory in whole gigabytes: one range for the setting, the stepper, the command line and the
    // launch. A stored value outside it (edited by hand) is read clamped into it; one that is not a number as the
    // default.
    static constexpr int minimumMemoryAllocation = 1;
    static constexpr int maximumMemoryAllocation = 16;
    static constexpr int defaultMemoryAllocation = 3;
    static int clampMemoryAllocation(long long gigabytes);
    static inline const QString favoritesKey = QStringLiteral("favorite-versions");
    static inline const QString javaKey = QStringLiteral("java-path");
    static inline const QString refreshTokenKey = QStringLiteral("azure_refresh_token");
    // The origin (scheme, host, port) of the launcher service that issued the stored refresh token: the token is
    // sent to that service only.
    static inline const QString refreshTokenServiceKey = QStringLiteral("refreshTokenService");
    // The launcher service's address as the player entered it (the app's Connect, hearthmark-cli settings service).
    static inline const QString serviceKey = QStringLiteral("launcherServiceBaseURL");
    // The service this run uses, from the option, the environment, the stored address or the build.
    static ServiceChoice chooseService();

    // Reads the preferences; the refresh token arrives from the secure store shortly after (see tokenRestored).
    AppState(std::shared_ptr<SecureStore> secureStore, LauncherService service, QObject* parent = nullptr);
    // With the service chooseService() found (or none, and why the stored address cannot be used).
    AppState(std::shared_ptr<SecureStore> secureStore, ServiceChoice choice, QObject* parent = nullptr);
    // Cancels the launch in progress, if any.
    ~AppState() override;

    // Start-up: preflight, the version manifest, then the directories. Does nothing once the status has left
    // idle.
    QCoro::Task<void> initialize();
    // Start-up once more, after a failure to read the version list or while offline; nothing while start-up
    // runs or once it has succeeded online. The status goes back to idle while it runs.
    QCoro::Task<void> retry();
    // A launch or refresh found the service unreachable: the launcher goes on offline with the version list it
    // has, and installed versions play from what their online launches kept. Nothing when it is offline already
    // or start-up has not succeeded.
    QCoro::Task<void> enterOffline(std::exception_ptr error);
    // Uses the address the player typed from now on: checked, then asked for the version list; only when that
    // answers is it stored (launcherServiceBaseURL) and start-up run against it. Another address than the one in
    // use signs the player out first: a sign-in belongs to the service that gave it. When the address is refused
    // or nothing answers there, serviceProblem says why and the service in use (if any) stays.
    QCoro::Task<void> connectToService(QString address);
    // The launch pipeline, from Play to a running game.
    QCoro::Task<void> launch(VersionManifest::VersionTypeMetadataPair pair, LaunchOptions options = {});
    // Asks the running game to end (the normal termination request): the most recent launch's, or the version's.
    void stopGame();
    void stopGame(const VersionType& version);
    // Cancels the launches in progress, if any: their transfers stop and they end idle, without a failure
    // status. Later launches are not affected.
    void cancelLaunch();
    // Cancels the launch of one version only; launches of other versions go on.
    void cancelLaunch(const VersionType& version);
    // How long a launch waits for another one that holds the launcher directory (60 s); tests shorten it.
    void setLaunchLockTimeout(std::chrono::milliseconds timeout) { m_launchLockTimeout = timeout; }

    const InitStatus& initializationStatus() const { return m_initializationStatus; }
    // The most recent launch's report (the initial idle before any).
    const LaunchStatus& launchStatus() const;
    // The report of the version's last launch (the initial idle when it has none).
    const LaunchStatus& launchStatus(const VersionType& version) const;
    const std::optional<std::filesystem::path>& launcherDirectory() const { return m_launcherDirectory; }
    const std::optional<std::filesystem::path>& minecraftDirectory() const { return m_minecraftDirectory; }
    QString launcherDirectoryText() const;
    QString minecraftDirectoryText() const;
    // The three download fractions, of the most recent launch while it is starting (0 otherwise).
    double javaDownload() const;
    double libraryDownload() const;
    double assetDownload() const;

    const QString& azureRefreshToken() const { return m_azureRefreshToken; }
    void setAzureRefreshToken(const QString& token);
    // Finishes once the stored token has been read (and moved out of the plain store where it was found).
    QFuture<void> tokenRestored() const { return m_tokenRestored.future(); }
    // The stored token is known only once the secure store has answered.
    bool refreshTokenRestored() const { return m_refreshTokenRestored; }
    // Finishes once the last token change has reached the secure store.
    QFuture<void> tokenStored() const { return m_lastTokenWrite; }

    const std::vector<VersionType>& favoriteVersions() const { return m_favoriteVersions; }
    void setFavoriteVersions(const std::vector<VersionType>& versions);
    // Changes the favourites as stored now (another process may have changed them since they were read), so
    // that only this change is made.
    void updateFavoriteVersions(const std::function<void(std::vector<VersionType>&)>& change);
    int selectedMemoryAllocation() const { return m_selectedMemoryAllocation; }
    const QString& javaPath() const { return m_javaPath; }
    // Stores the player's Java (an empty text: automatic).
    void setJavaPath(const QString& path);
    static QString platformName();
    static QString automaticJava();
    void setSelectedMemoryAllocation(int gigabytes);

    const std::optional<SignInResult>& credentials() const { return m_credentials; }
    // Credentials also clear the sign-in notice.
    void setCredentials(std::optional<SignInResult> credentials);
    const QString& signInNotice() const { return m_signInNotice; }
    void setSignInNotice(const QString& notice);

    bool alertPresented() const { return m_alertPresented; }
    void setAlertPresented(bool presented);
    QString alertTitle() const { return m_alertTitle; }
    QString alertMessage() const { return m_alertMessage.value_or(QString()); }
    void presentAlert(QString title, std::optional<QString> message);

    const LauncherService& service() const { return m_service; }
    QString serviceAddress() const;
    bool serviceNeeded() const { return !m_service.isConfigured(); }
    QString serviceTyped() const { return m_serviceTyped; }
    QString serviceProblem() const { return m_serviceProblem; }
    QString serviceFixedBy() const { return m_serviceFixedBy; }
    bool connecting() const { return m_connecting; }
    static QString serviceRule();

    // For the views (AppStateQml.cpp).
    states::Init initializationState() const { return m_initializationStatus.kind; }
    QString preflightMessage() const;
    QString preflightUrl() const;
    QString preflightLink() const;
    QString startupCause() const;
    bool offline() const { return m_initializationStatus.offline; }
    QString offlineMessage() const;
    QString startupNote() const { return m_startupNote; }
    // A start-up sequence is running (it counts from its first statement, before any request).
    bool startingUp() const { return m_startUps > 0; }
    bool canRetry() const;
    // Offline: the version was launched online here before, so its documents are kept.
    bool playableOffline(const std::string& versionId) const;
    bool hasCredentials() const;
    QString playerName() const;
    bool hasRefreshToken() const;
    // Starts start-up once per process; a window that appears later changes nothing.
    Q_INVOKABLE void startInitialize();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void connectService(const QString& address);
    // Clears the stored refresh token, then the credentials.
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void stopRunningGame() { stopGame(); }
    Q_INVOKABLE void cancelRunningLaunch() { cancelLaunch(); }
    Q_INVOKABLE void dismissAlert() { setAlertPresented(false); }
    // Toggles the favourite of a version given as VersionType::keyText(): removes every occurrence or appends.
    Q_INVOKABLE void toggleFavorite(const QString& versionKey);
    void toggleFavorite(const VersionType& version);
    // For the UI tests only: put the state into a case that start-up or a launch would produce.
    void setInitializationStatusForTest(InitStatus status) { setInitializationStatus(std::move(status)); }
    void setOfflineVersionsForTest(std::set<std::string> ids) { m_offlineVersions = std::move(ids); }
    void setLaunchStatusForTest(LaunchStatus status) { setLaunchStatus(std::move(status)); }
    void setDirectoriesForTest(std::filesystem::path launcher, std::filesystem::path minecraft);

signals:
    void changed();
    void initializationStatusChanged();
    void startupNoteChanged();
    void launchStatusChanged();                                  // any launch's status (not its progress alone)
    void versionLaunchStatusChanged(const VersionType& version); // that version's report, progress included
    void launcherDirectoryChanged();
    void minecraftDirectoryChanged();
    void javaDownloadChanged();
    void libraryDownloadChanged();
    void assetDownloadChanged();
    void azureRefreshTokenChanged();
    void favoriteVersionsChanged();
    void selectedMemoryAllocationChanged();
    void javaPathChanged();
    void credentialsChanged();
    void alertChanged();
    void refreshTokenRestoredChanged(); // sign-in
    void signInNoticeChanged();
    void serviceChanged();

private:
    friend class LaunchReporter; // writes the reports of the launches
    QCoro::Task<void> startUp();
    // The player kept from the last sign-in, with a placeholder token: an offline game needs no other.
    void useKeptPlayer(const std::string& id, const std::string& name);
    void setServiceProblem(const QString& typed, const QString& problem);
    void setStartupNote(const QString& note);
    void setInitializationStatus(InitStatus status);
    // Stores the report as its version's (a report without a version changes the most recent one).
    void setLaunchStatus(LaunchStatus status);
    // Changes the report of one launch, unless a newer launch of the version has replaced it.
    void updateLaunch(const VersionType& version, quint64 launch, const std::function<void(LaunchStatus&)>& change);
    void reloadPreference(const QString& key);
    QCoro::Task<void> restoreRefreshToken();
    QCoro::Task<bool> storeRefreshToken(QString token, QString issuer = {});
    QCoro::Task<void> storeChangedRefreshToken(QString token); // and tells the player when it could not be

    std::shared_ptr<SecureStore> m_secureStore;
    LauncherService m_service;
    quint64 m_serviceChanges = 0; // a start-up against an address no longer in use keeps its outcome to itself
    QString m_serviceTyped;
    QString m_serviceProblem;
    QString m_serviceFixedBy; // "--service-url" or "HEARTHMARK_SERVICE_URL" when that sets the address
    bool m_connecting = false;

    InitStatus m_initializationStatus;
    std::map<std::string, LaunchStatus> m_launchStatuses; // by VersionType::keyText()
    std::string m_latestLaunch;                           // the key of the most recent report
    quint64 m_launches = 0;                               // launches begun
    std::map<std::string, CancelToken> m_versionTokens;   // the running launch of each version
    std::optional<std::filesystem::path> m_launcherDirectory;
    std::optional<std::filesystem::path> m_minecraftDirectory;
    QString m_azureRefreshToken;
    std::vector<VersionType> m_favoriteVersions;
    int m_selectedMemoryAllocation = 3;
    QString m_javaPath;
    std::optional<SignInResult> m_credentials;
    QString m_signInNotice;
    bool m_credentialsOffline = false; // the kept player with a placeholder token, put in place offline
    int m_startUps = 0;                // start-up sequences running
    QString m_startupNote;
    std::set<std::string> m_offlineVersions;
    bool m_alertPresented = false;
    QString m_alertTitle;
    std::optional<QString> m_alertMessage;

    CancelToken m_launchToken; // the running launches'; replaced once cancelled
    std::chrono::milliseconds m_launchLockTimeout{60'000};

    QPromise<void> m_tokenRestored;
    bool m_refreshTokenRestored = false;
    int m_tokenChanges = 0; // setAzureRefreshToken calls; a restore that finishes after one keeps the newer token
    QFuture<void> m_lastTokenWrite; // token writes run one after another
};

} // namespace hm
