#pragma once
// What a watch runtime needs to run outside the window: a job list, a log, a
// batch run for the conversion of one file, and the watch list. Members go in
// reverse order, the runtime first.

#include "app/batchrun.h"
#include "app/conversionlog.h"
#include "engine/formatlist.h"
#include "jobs/joblist.h"
#include "watcher/watchlist.h"
#include "watcher/watchruntime.h"

struct WatchStack {
    // logFolder: where the log files go, with a trailing "/"; listFile: the
    // watch list file the commands save.
    WatchStack(const QString &logFolder, const TFormatList &formats, const QString &listFile)
        : log(logFolder), batch(jobs, log, formats), runtime(list, batch, log, formats) {
        runtime.ListFilePath = listFile;
    }

    TJobList jobs;
    TConversionLog log;
    TBatchRun batch;
    TWatchList list;
    TWatchRuntime runtime;
};
