/* An ALSA capture device paced by the clock as a sound card is: it delivers its frames in real
 * time and wakes its reader once a period, from a timer, like a card's period interrupt. Both
 * recorders of the live benchmark read it side by side, so that their CPU time and wake-ups
 * compare the same work on the same device. The samples are silence.
 *
 * Loaded by alsa-lib from the benchmark's own configuration (pcm_type.velmarik_paced). */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    int nTimerFd;
    struct timespec start;
    int bRunning;
    uint64_t nConsumed; /* frames handed to the reader since the start */
} PacedPcm;

static uint64_t ElapsedFrames(const PacedPcm* pPaced) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nNanoseconds = (int64_t)(now.tv_sec - pPaced->start.tv_sec) * 1000000000 +
                                 (now.tv_nsec - pPaced->start.tv_nsec);
    return nNanoseconds <= 0 ? 0 : (uint64_t)nNanoseconds * pPaced->io.rate / 1000000000u;
}

static int PacedStart(snd_pcm_ioplug_t* pIo) {
    PacedPcm* pPaced = pIo->private_data;
    clock_gettime(CLOCK_MONOTONIC, &pPaced->start);
    const uint64_t nPeriodNs = (uint64_t)pIo->period_size * 1000000000u / pIo->rate;
    struct itimerspec timer = {
        {(time_t)(nPeriodNs / 1000000000u), (long)(nPeriodNs % 1000000000u)},
        {(time_t)(nPeriodNs / 1000000000u), (long)(nPeriodNs % 1000000000u)}};
    pPaced->nConsumed = 0;
    pPaced->bRunning = 1;
    return timerfd_settime(pPaced->nTimerFd, 0, &timer, NULL) == 0 ? 0 : -errno;
}

static int PacedStop(snd_pcm_ioplug_t* pIo) {
    PacedPcm* pPaced = pIo->private_data;
    const struct itimerspec off = {{0, 0}, {0, 0}};
    timerfd_settime(pPaced->nTimerFd, 0, &off, NULL);
    pPaced->bRunning = 0;
    return 0;
}

/* The position within the buffer; an overrun once the reader is a whole buffer behind. */
static snd_pcm_sframes_t PacedPointer(snd_pcm_ioplug_t* pIo) {
    PacedPcm* pPaced = pIo->private_data;
    if (!pPaced->bRunning) {
        return 0;
    }
    const uint64_t nFrames = ElapsedFrames(pPaced);
    if (nFrames - pPaced->nConsumed > pIo->buffer_size) {
        return -EPIPE;
    }
    return (snd_pcm_sframes_t)(nFrames % pIo->buffer_size);
}

static snd_pcm_sframes_t PacedTransfer(snd_pcm_ioplug_t* pIo, const snd_pcm_channel_area_t* pAreas,
                                       snd_pcm_uframes_t nOffset, snd_pcm_uframes_t nSize) {
    PacedPcm* pPaced = pIo->private_data;
    snd_pcm_areas_silence(pAreas, nOffset, pIo->channels, nSize, pIo->format);
    pPaced->nConsumed += nSize;
    return (snd_pcm_sframes_t)nSize;
}

static int PacedPrepare(snd_pcm_ioplug_t* pIo) {
    PacedPcm* pPaced = pIo->private_data;
    pPaced->nConsumed = 0;
    return 0;
}

/* Readable once a period has passed: the timer's tick is the card's interrupt. */
static int PacedPollRevents(snd_pcm_ioplug_t* pIo, struct pollfd* pFds, unsigned int nFds,
                            unsigned short* pRevents) {
    PacedPcm* pPaced = pIo->private_data;
    (void)nFds;
    uint64_t nTicks = 0;
    *pRevents = 0;
    if ((pFds[0].revents & POLLIN) != 0 &&
        read(pPaced->nTimerFd, &nTicks, sizeof nTicks) == (ssize_t)sizeof nTicks) {
        *pRevents = POLLIN;
    }
    return 0;
}

static int PacedClose(snd_pcm_ioplug_t* pIo) {
    PacedPcm* pPaced = pIo->private_data;
    close(pPaced->nTimerFd);
    free(pPaced);
    return 0;
}

static const snd_pcm_ioplug_callback_t PACED_CALLBACKS = {
    .start = PacedStart,
    .stop = PacedStop,
    .pointer = PacedPointer,
    .transfer = PacedTransfer,
    .close = PacedClose,
    .prepare = PacedPrepare,
    .poll_revents = PacedPollRevents,
};

static int SetConstraints(snd_pcm_ioplug_t* pIo) {
    static const unsigned int ACCESS[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int FORMATS[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE};
    int nError = snd_pcm_ioplug_set_param_list(pIo, SND_PCM_IOPLUG_HW_ACCESS, 1, ACCESS);
    if (nError >= 0) {
        nError = snd_pcm_ioplug_set_param_list(pIo, SND_PCM_IOPLUG_HW_FORMAT, 2, FORMATS);
    }
    if (nError >= 0) {
        nError = snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
    }
    if (nError >= 0) {
        nError = snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_RATE, 8000, 48000);
    }
    if (nError >= 0) {
        nError =
            snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1024 * 1024);
    }
    if (nError >= 0) {
        nError = snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    }
    if (nError >= 0) {
        nError = snd_pcm_ioplug_set_param_minmax(pIo, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128,
                                                 4 * 1024 * 1024);
    }
    return nError;
}

SND_PCM_PLUGIN_DEFINE_FUNC(velmarik_paced) {
    (void)root;
    (void)conf;
    if (stream != SND_PCM_STREAM_CAPTURE) {
        return -EINVAL;
    }
    PacedPcm* pPaced = calloc(1, sizeof *pPaced);
    if (pPaced == NULL) {
        return -ENOMEM;
    }
    pPaced->nTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (pPaced->nTimerFd < 0) {
        free(pPaced);
        return -errno;
    }
    pPaced->io.version = SND_PCM_IOPLUG_VERSION;
    pPaced->io.name = "velmarik paced capture";
    pPaced->io.callback = &PACED_CALLBACKS;
    pPaced->io.private_data = pPaced;
    pPaced->io.poll_fd = pPaced->nTimerFd;
    pPaced->io.poll_events = POLLIN;
    pPaced->io.mmap_rw = 0;
    int nError = snd_pcm_ioplug_create(&pPaced->io, name, stream, mode);
    if (nError < 0) {
        close(pPaced->nTimerFd);
        free(pPaced);
        return nError;
    }
    nError = SetConstraints(&pPaced->io);
    if (nError < 0) {
        snd_pcm_ioplug_delete(&pPaced->io);
        return nError;
    }
    *pcmp = pPaced->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(velmarik_paced);
