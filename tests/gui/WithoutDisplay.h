#pragma once
// Runs a program of this build as on a machine without a display, for the tests of what it says then.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct TProgramEnd {
    bool Finished = false;  // within the limit, by an exit (not a signal such as Qt's abort)
    int ExitCode = -1;
    QString Stderr;
};

// Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM; with DISPLAY set to Display when it is not empty
// (an address where no X server answers).
inline TProgramEnd RunWithoutDisplay(const QString& Program, const QStringList& Arguments,
                                     const QString& Display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!Display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), Display);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Program, Arguments);
    TProgramEnd end;
    end.Finished = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    end.ExitCode = process.exitCode();
    end.Stderr = QString::fromUtf8(process.readAllStandardError());
    return end;
}
