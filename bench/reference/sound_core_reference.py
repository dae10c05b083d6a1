#!/usr/bin/python3
"""numpy reference of the signal-analysis and voice-effect calls, for timing only.

The same algorithms as the client's sound_core, written the plain numpy way (whole-array
operations, a new FFT per call), run on the inputs the C++ benchmark wrote for each row.
Usage: sound_core_reference.py INPUT_DIR OUT_JSON  (rows: INPUT_DIR/<row>.pcm16 or .f32)
"""
import json
import os
import struct
import sys
import timeit

import numpy as np


def pcm16_rms(b):
    a = np.frombuffer(b, dtype=np.int16).astype(np.float32)
    if a.size == 0:
        return 0.0
    return float(np.sqrt(np.mean(a * a, dtype=np.float64)))


def wav_bytes(b, rate=16000, channels=1):
    head = b"RIFF" + struct.pack("<I", 36 + len(b)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16) + b"data" + struct.pack("<I", len(b))
    return head + b


def is_speech_frame(b, rate, thr=300.0):
    if pcm16_rms(b) < thr:
        return False
    arr = np.frombuffer(b, dtype=np.int16).astype(np.float32)
    n = arr.size
    if n < 128:
        return True
    arr = arr - np.float32(arr.mean(dtype=np.float64))
    if float(np.mean(arr * arr, dtype=np.float64)) <= 1e-6:
        return False
    win = np.hanning(n).astype(np.float32)
    spectrum = np.fft.rfft(arr * win)
    p = np.abs(spectrum) ** 2
    freqs = np.fft.rfftfreq(n, 1.0 / max(8000, int(rate)))
    total = p.sum()
    if total <= 1e-9:
        return False
    band = p[(freqs >= 240.0) & (freqs <= 3800.0)].sum()
    if band / total < 0.3:
        return False
    pos = p[p > 1e-12]
    if pos.size:
        if np.exp(np.mean(np.log(pos))) / max(pos.mean(), 1e-12) > 0.65:
            return False
    zcr = np.count_nonzero(arr[:-1] * arr[1:] < 0) / (n - 1)
    return 0.008 <= zcr <= 0.45


def clarity(b, rate):
    x = np.frombuffer(b, dtype=np.int16).astype(np.float32) / np.float32(32768.0)
    n = x.size
    x = x - np.float32(x.mean(dtype=np.float64))
    spectrum = np.fft.rfft(x.astype(np.float64))
    f = np.fft.rfftfreq(n, 1.0 / max(8000, int(rate)))
    g = np.where(f <= 55.0, 0.0, np.where(f >= 105.0, 1.0, 0.5 * (1.0 - np.cos(np.pi * (f - 55.0) / 50.0))))
    y = np.fft.irfft(spectrum * g.astype(np.float32), n).astype(np.float32)
    rms = float(np.sqrt(np.mean(y.astype(np.float64) ** 2)))
    if 0.008 <= rms < 0.125:
        y = y * np.float32(min(2.2, 0.125 / rms))
    if np.max(np.abs(y)) > 0.92:
        y = np.float32(0.92) * np.tanh(np.float32(1.15) * y)
    return np.clip(y * np.float32(32767.0), -32768, 32767).astype(np.int16).tobytes()


def band_metrics(wav):
    data = np.frombuffer(wav[44:], dtype=np.int16)
    x = data.astype(np.float32) / np.float32(32768.0)
    rms = float(np.sqrt(np.mean(x.astype(np.float64) ** 2)))
    spectrum = np.fft.rfft((x - np.float32(x.mean(dtype=np.float64))).astype(np.float64))
    p = np.abs(spectrum) ** 2
    f = np.fft.rfftfreq(x.size, 1.0 / 48000)
    tot = p.sum()
    return round(rms, 4), round(p[(f >= 200) & (f <= 3400)].sum() / tot, 3), round(p[f < 200].sum() / tot, 3)


class Segmenter:
    def __init__(self, adaptive):
        self.adaptive, self.thr, self.ambient = adaptive, 300.0, 0.45 * 300.0
        self.chunks, self.flags, self.preroll = [], [], []
        self.voiced_sec = self.active = self.silence = 0.0

    def step(self, chunk):
        if self.adaptive:
            blk = pcm16_rms(chunk)
            voiced = is_speech_frame(chunk, 16000, max(self.thr, min(1e9, self.ambient * 3.2)))
            if blk < self.ambient:
                self.ambient = 0.9 * self.ambient + 0.1 * blk
            elif blk < 1.6 * self.ambient:
                self.ambient = 0.988 * self.ambient + 0.012 * blk
        else:
            voiced = is_speech_frame(chunk, 16000, self.thr)
        if voiced:
            self.chunks.append(chunk)
            self.flags.append(True)
            self.voiced_sec += 0.04
            self.active += 0.04
            self.silence = 0.0
        if len(self.chunks) >= 2000:
            self.chunks, self.flags = [], []
        return voiced


def gains(kind, n, sr):
    f = np.fft.rfftfreq(n, 1.0 / sr)
    if kind == "calm":
        g = np.ones_like(f, dtype=np.float32)
        g[(f >= 140) & (f <= 420)] = 1.45
        g[(f > 1800) & (f <= 3600)] = 0.35
        g[f > 3600] = 0.08
    elif kind == "deep":
        g = np.ones_like(f, dtype=np.float32)
        g[(f >= 65) & (f <= 280)] = 2.6
        g[(f > 280) & (f <= 700)] = 1.35
        g[f > 2800] = 0.38
    elif kind == "radio":
        g = ((f >= 450) & (f <= 2400)).astype(np.float32)
    elif kind == "hiss":
        g = ((f >= 550) & (f <= 2300)).astype(np.float32)
    else:
        g = np.ones_like(f, dtype=np.float32)
        g[(f >= 45) & (f <= 340)] = 6.8
        g[(f > 340) & (f <= 950)] = 2.4
    return g


def band_filter(x, g):
    return np.fft.irfft(np.fft.rfft(x.astype(np.float64)) * g, x.size).astype(np.float32)


def pitch_shift(x, r):
    n = x.size
    if n < 2048 or abs(r - 1.0) < 0.02:
        return x
    hop_ana = max(64, int(round(256 / r)))
    comp_len = max(1040, int(round(n * r)))
    frames = min((n - 1024) // hop_ana, comp_len // 256) + 1
    win = np.hanning(1024).astype(np.float32)
    out = np.zeros(comp_len + 1024, dtype=np.float32)
    norm = np.zeros(comp_len + 1024, dtype=np.float32)
    for i in range(frames):
        a, s = i * hop_ana, i * 256
        out[s:s + 1024] += x[a:a + 1024] * win * win
        norm[s:s + 1024] += win * win
    valid = max(2, min(comp_len, frames * 256 + 1024))
    st = np.where(norm[:valid] > 1e-4, out[:valid] / np.maximum(norm[:valid], 1e-4), 0).astype(np.float32)
    return np.interp(np.linspace(0, valid - 1, n), np.arange(valid), st).astype(np.float32)


def resample(x, channels, src, dst):
    n = x.size // channels
    new = max(1, int(round(n * dst / src)))
    pos = np.linspace(0, n - 1, new)
    idx = np.arange(n)
    if channels == 1:
        return np.interp(pos, idx, x).astype(np.float32)
    m = x.reshape(n, channels)
    return np.stack([np.interp(pos, idx, m[:, c]) for c in range(channels)], axis=1).astype(np.float32)


def effect(x, channels, sr, preset):
    if preset == "normal":
        return np.clip(x, -0.98, 0.98)
    mono = x.reshape(-1, channels).mean(axis=1, dtype=np.float64).astype(np.float32) if channels > 1 else x
    n = mono.size
    if preset == "calm":
        y = np.tanh(np.float32(1.1) * band_filter(pitch_shift(mono, 0.92), gains("calm", n, sr))) * np.float32(0.72)
    elif preset == "deep":
        y = np.tanh(np.float32(1.45) * band_filter(pitch_shift(mono, 0.78), gains("deep", n, sr))) * np.float32(0.88)
    elif preset == "radio":
        y = np.tanh(np.float32(3.8) * band_filter(mono, gains("radio", n, sr))) * np.float32(0.8)
        rng = np.random.default_rng(42)
        y = y + band_filter(rng.normal(0.0, 0.014, n).astype(np.float32), gains("hiss", n, sr))
        k = min(n, int(sr * 0.07))
        t0 = np.linspace(0, 0.07, k).astype(np.float32)
        y[:k] += np.float32(0.34) * np.sin(np.float32(2 * np.pi * 1850) * t0) * np.linspace(1.0, 0.08, k).astype(np.float32)
        k = min(n, int(sr * 0.08))
        t1 = np.linspace(0, 0.08, k).astype(np.float32)
        fr = np.where(t1 < 0.04, 1450.0, 1150.0).astype(np.float32)
        env = np.linspace(0.2, 1.0, k).astype(np.float32) * np.linspace(1.0, 0.15, k).astype(np.float32)
        y[n - k:] += np.float32(0.36) * np.sin(np.float32(2 * np.pi) * fr * t1) * env
    else:
        t = np.arange(n, dtype=np.float32) / np.float32(sr)
        sub = np.abs(mono) * np.sin(np.float32(2 * np.pi * 82) * t) * np.float32(0.55)
        y = np.clip((band_filter(mono, gains("bass", n, sr)) + sub) * np.float32(4.8), -0.92, 0.92)
    y = np.clip(y, -0.98, 0.98)
    return np.repeat(y[:, None], channels, axis=1).ravel() if channels > 1 else y


def rows(d):
    def pcm(name):
        with open(os.path.join(d, name + ".pcm16"), "rb") as f:
            return f.read()

    def f32(name):
        return np.fromfile(os.path.join(d, name + ".f32"), dtype=np.float32)

    out = {}
    for name in ("rms_640", "rms_4096", "rms_10s"):
        b = pcm(name)
        out[name] = lambda b=b: pcm16_rms(b)
    b = pcm("wav_10s")
    out["wav_10s"] = lambda b=b: wav_bytes(b)
    for name, rate in (("speech_640_16k", 16000), ("speech_4096_48k", 48000)):
        b = pcm(name)
        out[name] = lambda b=b, rate=rate: is_speech_frame(b, rate)
    for name in ("clarity_3s_16k", "clarity_prime_16k", "clarity_10s_16k"):
        b = pcm(name)
        out[name] = lambda b=b: clarity(b, 16000)
    for name in ("bands_1s_48k", "bands_4_2s_48k"):
        w = wav_bytes(pcm(name), 48000)
        out[name] = lambda w=w: band_metrics(w)
    for name, adaptive in (("segment_plain", False), ("segment_adaptive", True)):
        b, seg = pcm(name), Segmenter(adaptive)
        out[name] = lambda b=b, seg=seg: seg.step(b)
    for name, preset, ch, sr in (("fx_normal", "normal", 1, 24000), ("fx_calm", "calm", 1, 24000),
                                 ("fx_deep", "deep", 1, 24000), ("fx_radio", "radio", 1, 24000),
                                 ("fx_bassboost_troll", "bass", 1, 24000), ("fx_deep_stereo_44k", "deep", 2, 44100)):
        x = f32(name)
        out[name] = lambda x=x, preset=preset, ch=ch, sr=sr: effect(x, ch, sr, preset)
    for name, r in (("pitch_078", 0.78), ("pitch_092", 0.92)):
        x = f32(name)
        out[name] = lambda x=x, r=r: pitch_shift(x, r)
    x = f32("resample_mono")
    out["resample_mono"] = lambda x=x: resample(x, 1, 24000, 48000)
    x = f32("resample_stereo")
    out["resample_stereo"] = lambda x=x: resample(x, 2, 44100, 48000)
    return out


def main():
    d, out_path = sys.argv[1], sys.argv[2]
    times = {}
    for name, fn in rows(d).items():
        timer = timeit.Timer(fn)
        number, _ = timer.autorange()
        best = min(timer.repeat(repeat=5, number=number)) / number
        times[name] = best * 1e9  # ns per call
    with open(out_path, "w") as f:
        json.dump(times, f, indent=1)


if __name__ == "__main__":
    main()
