/*
 * Prints that no report was written, then asks the event loop to end with status 1.
 */
#include "SelfTest.h"

#include <QCoreApplication>
#include <cstdio>

void SelfTest::run(AppState&, const QString& reportPath) {
    std::fprintf(stderr, "Plenko: the self-test is not available yet; no report written to %s\n",
                 qUtf8Printable(reportPath));
    QCoreApplication::exit(1);
}
