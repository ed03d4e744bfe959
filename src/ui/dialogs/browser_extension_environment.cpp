/*
 * system() fills the launchers with Qt-based implementations for this machine. startDetached
 * spawns a program and does not wait. run waits up to 15 s and returns the exit code, or -1 on
 * timeout or abnormal exit. openUrl parses the address strictly and hands it to the desktop's
 * default handler. listSafariExtensions runs pluginkit and returns its standard output, or nullopt
 * on timeout or abnormal exit.
 */
#include "ui/dialogs/browser_extension_environment.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace korvessa {
namespace {

QStringList toQt(const std::vector<std::string>& arguments) {
    QStringList out;
    for (const auto& a : arguments) out << QString::fromStdString(a);
    return out;
}

}  // namespace

BrowserExtensionEnvironment BrowserExtensionEnvironment::system() {
    BrowserExtensionEnvironment e;
    e.launchers.startDetached = [](const std::string& program, const std::vector<std::string>& arguments) {
        return QProcess::startDetached(QString::fromStdString(program), toQt(arguments));
    };
    e.launchers.run = [](const std::string& program, const std::vector<std::string>& arguments) {
        QProcess process;
        process.start(QString::fromStdString(program), toQt(arguments));
        // A timeout, a failure to start or a crash all read as -1; otherwise the program's own
        // exit code is returned.
        if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit) return -1;
        return process.exitCode();
    };
    e.launchers.openUrl = [](const std::string& address) {
        // In StrictMode a malformed address gives an invalid QUrl, which openUrl refuses,
        // returning false.
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
    };
    e.listSafariExtensions = []() -> std::optional<std::string> {
        QProcess process;
        process.start(QStringLiteral("pluginkit"), {QStringLiteral("-m"), QStringLiteral("-v")});
        if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit) return std::nullopt;
        return process.readAllStandardOutput().toStdString();
    };
    return e;
}

}  // namespace korvessa
