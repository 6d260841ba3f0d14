#!/usr/bin/env python3
"""An independent NumPy reference of the whisper model for the engine's tests.

make-model writes a small random whisper-shaped model in the ggml file layout
(f32, or with its matrices in q5_1). forward reads such a file with its own
parser and computes, in float64, the log-mel spectrogram of some samples, the
encoder output of the first 30 s window and the decoder logits for a token
prefix, then decodes greedily with the timestamp rules; the engine's tests
compare their results with these.
"""

import argparse
import math
import struct
import sys

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
WINDOW_SAMPLES = 30 * SAMPLE_RATE
N_VOCAB = 51865
N_TEXT_TOKENS = 50257  # text tokens in the file; the specials follow
TYPE_F32, TYPE_F16, TYPE_Q5_1 = 0, 1, 7

# Multilingual special tokens.
EOT = 50257
SOT = 50258
N_LANG = N_VOCAB - 51765 - 1
TRANSLATE = SOT + 1 + N_LANG
TRANSCRIBE = TRANSLATE + 1
NOT = TRANSCRIBE + 4
BEG = NOT + 1
BLANK = 220


def mel_filters(n_mels):
    """Triangular filters on the mel scale over the 201 bins of a 400-point FFT."""
    def hz_to_mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10.0 ** (m / 2595.0) - 1.0)

    bins = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), n_mels + 2))
    filters = np.zeros((n_mels, N_FFT // 2 + 1))
    for i in range(n_mels):
        low, centre, high = points[i], points[i + 1], points[i + 2]
        rise = (bins - low) / (centre - low)
        fall = (high - bins) / (high - centre)
        filters[i] = np.maximum(0.0, np.minimum(rise, fall)) * 2.0 / (high - low)
    return filters


def quantize_q5_1(matrix):
    """Rows of 32-value blocks: f16 scale d and offset m, 5-bit codes."""
    rows, cols = matrix.shape
    blocks = matrix.reshape(rows * cols // 32, 32).astype(np.float32)
    low = blocks.min(axis=1)
    high = blocks.max(axis=1)
    d = ((high - low) / 31.0).astype(np.float16)
    m = low.astype(np.float16)
    d32 = d.astype(np.float32)
    inv = np.where(d32 != 0, 1.0 / np.where(d32 != 0, d32, 1.0), 0.0)
    codes = np.clip(np.round((blocks - m.astype(np.float32)[:, None]) * inv[:, None]), 0, 31).astype(np.uint32)
    qs = (codes[:, :16] & 0xF) | ((codes[:, 16:] & 0xF) << 4)
    qh = np.zeros(len(blocks), dtype=np.uint32)
    for j in range(32):
        qh |= ((codes[:, j] >> 4) & 1) << j
    out = np.zeros((len(blocks), 24), dtype=np.uint8)
    out[:, 0:2] = d.view(np.uint8).reshape(-1, 2)
    out[:, 2:4] = m.view(np.uint8).reshape(-1, 2)
    out[:, 4:8] = qh.astype('<u4').view(np.uint8).reshape(-1, 4)
    out[:, 8:24] = qs.astype(np.uint8)
    return out.tobytes()


def dequantize_q5_1(data, rows, cols):
    blocks = np.frombuffer(data, dtype=np.uint8).reshape(-1, 24)
    d = blocks[:, 0:2].copy().view(np.float16).astype(np.float64)[:, 0]
    m = blocks[:, 2:4].copy().view(np.float16).astype(np.float64)[:, 0]
    qh = blocks[:, 4:8].copy().view('<u4')[:, 0].astype(np.uint32)
    qs = blocks[:, 8:24].astype(np.uint32)
    codes = np.zeros((len(blocks), 32), dtype=np.uint32)
    codes[:, :16] = qs & 0xF
    codes[:, 16:] = qs >> 4
    for j in range(32):
        codes[:, j] |= ((qh >> j) & 1) << 4
    values = codes.astype(np.float64) * d[:, None] + m[:, None]
    return values.reshape(rows, cols)


def model_tensors(hp, rng):
    """The named weights in their PyTorch shapes (out, in)."""
    na, nt, nm = hp['n_audio_state'], hp['n_text_state'], hp['n_mels']
    tensors = []

    def add(name, shape, scale, offset=0.0):
        tensors.append((name, (rng.standard_normal(shape) * scale + offset).astype(np.float32)))

    def attention(prefix, n):
        add(prefix + '.query.weight', (n, n), 1.0 / math.sqrt(n))
        add(prefix + '.query.bias', (n,), 0.1)
        add(prefix + '.key.weight', (n, n), 1.0 / math.sqrt(n))
        add(prefix + '.value.weight', (n, n), 1.0 / math.sqrt(n))
        add(prefix + '.value.bias', (n,), 0.1)
        add(prefix + '.out.weight', (n, n), 1.0 / math.sqrt(n))
        add(prefix + '.out.bias', (n,), 0.1)

    def norm(prefix, n):
        add(prefix + '.weight', (n,), 0.1, 1.0)
        add(prefix + '.bias', (n,), 0.1)

    def mlp(prefix, n):
        norm(prefix + '.mlp_ln', n)
        add(prefix + '.mlp.0.weight', (4 * n, n), 1.0 / math.sqrt(n))
        add(prefix + '.mlp.0.bias', (4 * n,), 0.1)
        add(prefix + '.mlp.2.weight', (n, 4 * n), 1.0 / math.sqrt(4 * n))
        add(prefix + '.mlp.2.bias', (n,), 0.1)

    add('encoder.positional_embedding', (hp['n_audio_ctx'], na), 0.5)
    add('encoder.conv1.weight', (na, nm, 3), 1.0 / math.sqrt(3 * nm))
    add('encoder.conv1.bias', (na,), 0.1)
    add('encoder.conv2.weight', (na, na, 3), 1.0 / math.sqrt(3 * na))
    add('encoder.conv2.bias', (na,), 0.1)
    for i in range(hp['n_audio_layer']):
        prefix = 'encoder.blocks.%d' % i
        norm(prefix + '.attn_ln', na)
        attention(prefix + '.attn', na)
        mlp(prefix, na)
    norm('encoder.ln_post', na)
    add('decoder.positional_embedding', (hp['n_text_ctx'], nt), 0.5)
    # Large embeddings make the logits spread widely, so that the best token
    # leads the next by far more than the engine's rounding.
    add('decoder.token_embedding.weight', (hp['n_vocab'], nt), 1.0)
    for i in range(hp['n_text_layer']):
        prefix = 'decoder.blocks.%d' % i
        norm(prefix + '.attn_ln', nt)
        attention(prefix + '.attn', nt)
        norm(prefix + '.cross_attn_ln', nt)
        attention(prefix + '.cross_attn', nt)
        mlp(prefix, nt)
    norm('decoder.ln', nt)
    return tensors


def vocabulary(ascii_words=False):
    """Byte tokens first (some of them halves of UTF-8 characters), then words.
    With `ascii_words` every token is ASCII, so that every text a run gives
    can be read whatever tokens it picks."""
    words = [bytes([b]) if b < 128 or not ascii_words else (' b%d' % b).encode() for b in range(256)]
    words[BLANK] = b' '
    for i in range(256, N_TEXT_TOKENS):
        words.append((' w%d' % i).encode() if i % 3 or ascii_words else ('\u00e9%d' % i).encode())
    return words


def make_model(args):
    rng = np.random.default_rng(args.seed)
    hp = dict(n_vocab=N_VOCAB, n_audio_ctx=1500, n_audio_state=args.width, n_audio_head=args.heads,
              n_audio_layer=args.layers, n_text_ctx=448, n_text_state=args.width, n_text_head=args.heads,
              n_text_layer=args.text_layers or args.layers, n_mels=80)
    quantized = args.type == 'q5_1'
    out = bytearray()
    out += struct.pack('<I', 0x67676d6c)
    order = ['n_vocab', 'n_audio_ctx', 'n_audio_state', 'n_audio_head', 'n_audio_layer', 'n_text_ctx',
             'n_text_state', 'n_text_head', 'n_text_layer', 'n_mels']
    out += struct.pack('<11i', *[hp[k] for k in order], 9 if quantized else 0)
    filters = mel_filters(hp['n_mels']).astype(np.float32)
    out += struct.pack('<ii', *filters.shape) + filters.tobytes()
    words = vocabulary(args.ascii_words)
    out += struct.pack('<i', len(words))
    for word in words:
        out += struct.pack('<I', len(word)) + word
    with open(args.out, 'wb') as f:
        f.write(out)
        for name, value in model_tensors(hp, rng):
            dims = list(reversed(value.shape))  # ggml order: innermost first
            if name.endswith('conv1.bias') or name.endswith('conv2.bias'):
                dims = [1, value.shape[0]]
            if quantized and value.ndim == 2 and 'positional' not in name:
                ttype, data = TYPE_Q5_1, quantize_q5_1(value)
            elif quantized and (name.endswith('conv1.weight') or name.endswith('conv2.weight')):
                # A quantized file keeps its convolution kernels in f16; an
                # f32 file holds every tensor in f32.
                ttype, data = TYPE_F16, value.astype(np.float16).tobytes()
            else:
                ttype, data = TYPE_F32, value.tobytes()
            encoded = name.encode()
            f.write(struct.pack('<iii', len(dims), len(encoded), ttype))
            f.write(struct.pack('<%di' % len(dims), *dims))
            f.write(encoded)
            f.write(data)


def read_model(path):
    data = open(path, 'rb').read()
    pos = 0

    def take(n):
        nonlocal pos
        piece = data[pos:pos + n]
        if len(piece) != n:
            raise ValueError('truncated model')
        pos += n
        return piece

    assert struct.unpack('<I', take(4))[0] == 0x67676d6c
    keys = ['n_vocab', 'n_audio_ctx', 'n_audio_state', 'n_audio_head', 'n_audio_layer', 'n_text_ctx',
            'n_text_state', 'n_text_head', 'n_text_layer', 'n_mels', 'ftype']
    hp = dict(zip(keys, struct.unpack('<11i', take(44))))
    n_mel, n_fft = struct.unpack('<ii', take(8))
    filters = np.frombuffer(take(4 * n_mel * n_fft), dtype=np.float32).reshape(n_mel, n_fft).astype(np.float64)
    n_words = struct.unpack('<i', take(4))[0]
    words = []
    for _ in range(n_words):
        length = struct.unpack('<I', take(4))[0]
        words.append(take(length))
    tensors = {}
    while pos < len(data):
        n_dims, name_length, ttype = struct.unpack('<iii', take(12))
        dims = struct.unpack('<%di' % n_dims, take(4 * n_dims))
        name = take(name_length).decode()
        count = int(np.prod(dims))
        shape = tuple(reversed([d for d in dims]))
        if ttype == TYPE_F32:
            value = np.frombuffer(take(4 * count), dtype=np.float32).astype(np.float64)
        elif ttype == TYPE_F16:
            value = np.frombuffer(take(2 * count), dtype=np.float16).astype(np.float64)
        else:
            value = dequantize_q5_1(take(count // 32 * 24), count // dims[0], dims[0])
        value = value.reshape(shape)
        if name.endswith('.bias'):
            value = value.reshape(-1)
        tensors[name] = value
    return hp, filters, words, tensors


def log_mel(samples, filters):
    """30 s of silence appended, frames centred with reflected edges, the power
    spectrum through the filters, log10, clamped to 8 below the peak, scaled."""
    padded = np.concatenate([samples.astype(np.float64), np.zeros(WINDOW_SAMPLES)])
    n_frames = len(padded) // HOP
    centred = np.pad(padded, (N_FFT // 2, N_FFT // 2), mode='reflect')
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    idx = np.arange(N_FFT)[None, :] + HOP * np.arange(n_frames)[:, None]
    spectrum = np.abs(np.fft.rfft(centred[idx] * window, axis=1)) ** 2
    mel = np.log10(np.maximum(spectrum @ filters.T, 1e-10)).T
    mel = np.maximum(mel, mel.max() - 8.0)
    return (mel + 4.0) / 4.0


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def attention(t, prefix, x, source, n_head, causal):
    q = x @ t[prefix + '.query.weight'].T + t[prefix + '.query.bias']
    k = source @ t[prefix + '.key.weight'].T
    v = source @ t[prefix + '.value.weight'].T + t[prefix + '.value.bias']
    n, width = q.shape
    d = width // n_head
    out = np.zeros_like(q)
    for h in range(n_head):
        s = slice(h * d, (h + 1) * d)
        scores = q[:, s] @ k[:, s].T / math.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full((n, len(k)), -np.inf), 1)
        scores = np.exp(scores - scores.max(axis=1, keepdims=True))
        out[:, s] = (scores / scores.sum(axis=1, keepdims=True)) @ v[:, s]
    return out @ t[prefix + '.out.weight'].T + t[prefix + '.out.bias']


def mlp(t, prefix, x):
    h = layer_norm(x, t[prefix + '.mlp_ln.weight'], t[prefix + '.mlp_ln.bias'])
    h = gelu(h @ t[prefix + '.mlp.0.weight'].T + t[prefix + '.mlp.0.bias'])
    return h @ t[prefix + '.mlp.2.weight'].T + t[prefix + '.mlp.2.bias']


def conv(x, w, b, stride):
    """x: (channels, frames); kernel 3, padding 1."""
    padded = np.pad(x, ((0, 0), (1, 1)))
    n_out = (x.shape[1] - 1) // stride + 1
    out = np.zeros((w.shape[0], n_out))
    for k in range(3):
        out += w[:, :, k] @ padded[:, k:k + stride * n_out:stride]
    return out + b[:, None]


def encode(hp, t, mel):
    x = gelu(conv(mel, t['encoder.conv1.weight'], t['encoder.conv1.bias'], 1))
    x = gelu(conv(x, t['encoder.conv2.weight'], t['encoder.conv2.bias'], 2)).T
    x = x + t['encoder.positional_embedding']
    for i in range(hp['n_audio_layer']):
        p = 'encoder.blocks.%d' % i
        h = layer_norm(x, t[p + '.attn_ln.weight'], t[p + '.attn_ln.bias'])
        x = x + attention(t, p + '.attn', h, h, hp['n_audio_head'], False)
        x = x + mlp(t, p, x)
    return layer_norm(x, t['encoder.ln_post.weight'], t['encoder.ln_post.bias'])


def decode(hp, t, tokens, audio):
    x = t['decoder.token_embedding.weight'][tokens] + t['decoder.positional_embedding'][:len(tokens)]
    for i in range(hp['n_text_layer']):
        p = 'decoder.blocks.%d' % i
        h = layer_norm(x, t[p + '.attn_ln.weight'], t[p + '.attn_ln.bias'])
        x = x + attention(t, p + '.attn', h, h, hp['n_text_head'], True)
        h = layer_norm(x, t[p + '.cross_attn_ln.weight'], t[p + '.cross_attn_ln.bias'])
        x = x + attention(t, p + '.cross_attn', h, audio, hp['n_text_head'], False)
        x = x + mlp(t, p, x)
    x = layer_norm(x, t['decoder.ln.weight'], t['decoder.ln.bias'])
    return x[-1] @ t['decoder.token_embedding.weight'].T


def apply_rules(logits, sampled, max_initial_timestamp=50):
    """The suppression and timestamp rules on the logits of the next token;
    `sampled` holds the tokens after the prompt."""
    logits = logits.copy()
    logits[NOT] = -np.inf
    logits[EOT + 1:BEG] = -np.inf
    if not sampled:
        logits[BLANK] = -np.inf
        logits[EOT] = -np.inf
    last_ts = len(sampled) >= 1 and sampled[-1] >= BEG
    penultimate_ts = len(sampled) < 2 or sampled[-2] >= BEG
    if last_ts:
        if penultimate_ts:
            logits[BEG:] = -np.inf
        else:
            logits[:EOT] = -np.inf
    stamps = [tok for tok in sampled if tok >= BEG]
    if stamps:
        floor = stamps[-1] + (1 if last_ts else 0)
        logits[BEG:floor] = -np.inf
    if not sampled:
        logits[:BEG] = -np.inf
        logits[BEG + max_initial_timestamp + 1:] = -np.inf
    logprobs = logits - np.logaddexp.reduce(logits)
    if np.logaddexp.reduce(logprobs[BEG:]) > logprobs[:BEG].max():
        logits[:BEG] = -np.inf
    return logits


def forward(args):
    hp, filters, _, t = read_model(args.model)
    samples = np.fromfile(args.samples, dtype=np.float32)
    mel = log_mel(samples, filters)
    mel.astype(np.float32).tofile(args.out + '/mel.f32')
    audio = encode(hp, t, mel[:, :2 * hp['n_audio_ctx']])
    audio.astype(np.float32).tofile(args.out + '/encoder.f32')
    prompt = [SOT, SOT + 1, TRANSCRIBE]
    decode(hp, t, prompt, audio).astype(np.float32).tofile(args.out + '/logits.f32')
    sampled = []
    for _ in range(args.steps):
        token = int(np.argmax(apply_rules(decode(hp, t, prompt + sampled, audio), sampled)))
        sampled.append(token)
        if token == EOT:
            break
    with open(args.out + '/greedy.txt', 'w') as f:
        f.write(' '.join(str(tok) for tok in sampled) + '\n')


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest='command', required=True)
    make = sub.add_parser('make-model')
    make.add_argument('--out', required=True)
    make.add_argument('--type', choices=['f32', 'q5_1'], default='f32')
    make.add_argument('--seed', type=int, default=1)
    make.add_argument('--width', type=int, default=64)
    make.add_argument('--heads', type=int, default=2)
    make.add_argument('--layers', type=int, default=2)
    make.add_argument('--text-layers', type=int, default=0, help='decoder layers (default: --layers)')
    make.add_argument('--ascii-words', action='store_true', help='a vocabulary of ASCII texts only')
    fwd = sub.add_parser('forward')
    fwd.add_argument('--model', required=True)
    fwd.add_argument('--samples', required=True, help='raw 32-bit float samples, 16 kHz mono')
    fwd.add_argument('--out', required=True, help='folder for mel.f32, encoder.f32, logits.f32, greedy.txt')
    fwd.add_argument('--steps', type=int, default=20)
    args = parser.parse_args()
    make_model(args) if args.command == 'make-model' else forward(args)
    return 0


if __name__ == '__main__':
    sys.exit(main())
