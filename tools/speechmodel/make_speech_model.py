#!/usr/bin/python3
"""Writes a tiny NeMo-style transducer (encoder, decoder, joiner, tokens.txt) for tests.

The model ignores what the audio says: whatever it hears, greedy search emits the word pieces
of PHRASE, each on its own encoder frame (FRAMES), as long as the audio lasts that long. Every
encoder frame is 40 ms (10 ms feature frames, subsampling factor 4), so the token start times
are FRAMES x 0.04 s.

  encoder: features [B, 80, T] -> frame index 0..T'-1 as [1, 1, T'], T' = ceil(T / 4)
  decoder: last token -> a row of a hand-set table (the next token and its frame), states as is
  joiner:  logits = row[:V] * frame + row[V:]; the next token wins from its frame on, blank
           wins everywhere else

Usage: make_speech_model.py <output folder>
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

# Word pieces in the order they are emitted; "\u2581" marks the start of a word. Each piece
# appears once, so the last emitted piece tells which one comes next.
PIECES = ["\u2581при", "вет", "\u2581мир", "\u2581как", "\u2581де", "ла"]
FRAMES = [3, 7, 12, 18, 23, 26]
# Extra pieces that are never emitted, so the table has more than the phrase.
SPARE = ["\u2581да", "\u2581нет"]
SUBSAMPLING = 4
FEAT_DIM = 80
OPSET = 17


def tokens():
    return PIECES + SPARE + ["<blk>"]


def encoder():
    feats = helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", FEAT_DIM, "T"])
    length = helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])
    out = helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, "U"])
    out_len = helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])
    c = lambda name, dt, vals, dims=(): helper.make_tensor(name, dt, list(dims), vals)
    nodes = [
        helper.make_node("Shape", ["audio_signal"], ["shape"]),
        helper.make_node("Gather", ["shape", "two"], ["frames"], axis=0),
        helper.make_node("Add", ["frames", "three"], ["frames_up"]),
        helper.make_node("Div", ["frames_up", "four"], ["frames_sub"]),
        helper.make_node("Cast", ["frames_sub"], ["frames_f"], to=TensorProto.FLOAT),
        helper.make_node("Range", ["zero_f", "frames_f", "one_f"], ["index"]),
        helper.make_node("Reshape", ["index", "out_shape"], ["outputs"]),
        helper.make_node("Add", ["length", "three"], ["length_up"]),
        helper.make_node("Div", ["length_up", "four"], ["encoded_lengths"]),
    ]
    inits = [
        c("two", TensorProto.INT64, [2]),
        c("three", TensorProto.INT64, [SUBSAMPLING - 1]),
        c("four", TensorProto.INT64, [SUBSAMPLING]),
        c("zero_f", TensorProto.FLOAT, [0.0]),
        c("one_f", TensorProto.FLOAT, [1.0]),
        c("out_shape", TensorProto.INT64, [1, 1, -1], [3]),
    ]
    graph = helper.make_graph(nodes, "encoder", [feats, length], [out, out_len], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    meta = {
        "vocab_size": str(len(tokens()) - 1),
        "subsampling_factor": str(SUBSAMPLING),
        "pred_rnn_layers": "1",
        "pred_hidden": "2",
        "normalize_type": "",
        "feat_dim": str(FEAT_DIM),
        "is_giga_am": "0",
    }
    helper.set_model_props(model, meta)
    return model


def decoder_table():
    """Row k: what follows token k (the blank row is the start). Columns: V slopes, V offsets."""
    v = len(tokens())
    blank = v - 1
    rows = []
    for last in range(v):
        if last == blank:
            nxt = 0
        elif last < len(PIECES) - 1:
            nxt = last + 1
        else:
            nxt = None  # end of the phrase (or a spare piece): blank from now on
        slope = [0.0] * v
        offset = [-1000.0] * v
        offset[blank] = 0.0
        if nxt is not None:
            slope[nxt] = 1.0
            offset[nxt] = 0.5 - FRAMES[nxt]
        rows.append(slope + offset)
    return rows


def decoder():
    v = len(tokens())
    table = decoder_table()
    targets = helper.make_tensor_value_info("targets", TensorProto.INT32, ["B", 1])
    target_len = helper.make_tensor_value_info("target_length", TensorProto.INT32, ["B"])
    s1 = helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [1, "B", 2])
    s2 = helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [1, "B", 2])
    out = helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", 2 * v, 1])
    out_len = helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["B"])
    n1 = helper.make_tensor_value_info("states", TensorProto.FLOAT, [1, "B", 2])
    n2 = helper.make_tensor_value_info("162", TensorProto.FLOAT, [1, "B", 2])
    flat = [x for row in table for x in row]
    nodes = [
        helper.make_node("Gather", ["table", "targets"], ["rows"], axis=0),
        helper.make_node("Transpose", ["rows"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["states.1"], ["states"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["162"]),
    ]
    inits = [helper.make_tensor("table", TensorProto.FLOAT, [v, 2 * v], flat)]
    graph = helper.make_graph(nodes, "decoder", [targets, target_len, s1, s2],
                              [out, out_len, n1, n2], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def joiner():
    v = len(tokens())
    enc = helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, 1, 1])
    dec = helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, 2 * v, 1])
    out = helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, v])
    slope_sel = [1.0 if (r == c) else 0.0 for r in range(2 * v) for c in range(v)]
    offset_sel = [1.0 if (r == c + v) else 0.0 for r in range(2 * v) for c in range(v)]
    nodes = [
        helper.make_node("Reshape", ["encoder_outputs", "scalar_shape"], ["frame"]),
        helper.make_node("Reshape", ["decoder_outputs", "row_shape"], ["row"]),
        helper.make_node("MatMul", ["row", "slope_sel"], ["slope"]),
        helper.make_node("MatMul", ["row", "offset_sel"], ["offset"]),
        helper.make_node("Mul", ["slope", "frame"], ["scaled"]),
        helper.make_node("Add", ["scaled", "offset"], ["logits"]),
        helper.make_node("Reshape", ["logits", "out_shape"], ["outputs"]),
    ]
    inits = [
        helper.make_tensor("scalar_shape", TensorProto.INT64, [2], [1, 1]),
        helper.make_tensor("row_shape", TensorProto.INT64, [2], [1, 2 * v]),
        helper.make_tensor("slope_sel", TensorProto.FLOAT, [2 * v, v], slope_sel),
        helper.make_tensor("offset_sel", TensorProto.FLOAT, [2 * v, v], offset_sel),
        helper.make_tensor("out_shape", TensorProto.INT64, [4], [1, 1, 1, v]),
    ]
    graph = helper.make_graph(nodes, "joiner", [enc, dec], [out], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, model in (("encoder.int8.onnx", encoder()), ("decoder.onnx", decoder()),
                        ("joiner.onnx", joiner())):
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(folder, name))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, t in enumerate(tokens()):
            f.write("%s %d\n" % (t, i))
    return 0


if __name__ == "__main__":
    sys.exit(main())
