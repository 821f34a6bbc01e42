#!/usr/bin/env python3
"""Writes a tiny NeMo-CTC-shaped model for the recogniser tests.

The model takes log-mel features (batch, 80, frames) and their lengths, and
answers log-probabilities over two tokens, <blk> and "hello": the first frame
says "hello" when the loudest frame of the stretch is voiced (its mean log-mel
energy above a threshold), every other frame says blank. Decoding a stretch of
speech therefore gives the text "hello", and a quiet stretch gives nothing.

It also writes, under OUTPUT_DIR/bad, valid ONNX models that the speech
library must never be handed (see bad_models), and under OUTPUT_DIR/unloadable
models of the right shape whose graph or weights the runtime refuses (see
unloadable_models).

Usage: make_test_model.py OUTPUT_DIR
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

VOICED_THRESHOLD = -8.0  # mean log-mel energy; digital silence is about -15.9
SCALE = 10.0


def const(name, value, dtype=np.float32):
    arr = np.array(value, dtype=dtype)
    return helper.make_node(
        "Constant", [], [name], value=helper.make_tensor(
            name + "_v", onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[arr.dtype], arr.shape,
            arr.flatten().tolist()))


METADATA = {
    "model_type": "EncDecCTCModelBPE",
    "vocab_size": "2",
    "subsampling_factor": "1",
    "normalize_type": "NA",
}


# A node name that reads like a fault of the system and would, shown as it
# is, start a log line of its own and clear a terminal.
FORGED_NODE_NAME = "Too many open files\n[asr.recognizer] forged\x1b[2J"


def build(metadata=None, inputs=None, thr=None, first_op="Identity", ir_version=7, opset=13,
          check=True, first_name=""):
    nodes = [
        thr or const("thr", VOICED_THRESHOLD),
        helper.make_node(first_op, ["audio_signal"], ["features"], name=first_name),
        const("scale", SCALE),
        const("zero", 0.0),
        const("one", 1.0),
        const("minus", -100.0),
        const("axis1", 1, np.int64),
        const("axes2", [2], np.int64),
        # mean over the 80 mel bins: (B, T)
        helper.make_node("ReduceMean", ["features"], ["energy"], axes=[1], keepdims=0),
        # loudest frame: (B, 1)
        helper.make_node("ReduceMax", ["energy"], ["loudest"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["loudest", "thr"], ["over"]),
        helper.make_node("Mul", ["over", "scale"], ["word_score"]),
        # frame positions 1..T to single out the first frame
        helper.make_node("Mul", ["energy", "zero"], ["zeros"]),
        helper.make_node("Add", ["zeros", "one"], ["ones"]),
        helper.make_node("CumSum", ["ones", "axis1"], ["pos"]),
        helper.make_node("Equal", ["pos", "one"], ["is_first"]),
        helper.make_node("Cast", ["is_first"], ["first"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["one", "first"], ["rest"]),
        helper.make_node("Mul", ["first", "word_score"], ["word_first"]),
        helper.make_node("Mul", ["rest", "minus"], ["word_rest"]),
        helper.make_node("Add", ["word_first", "word_rest"], ["word"]),
        helper.make_node("Unsqueeze", ["zeros", "axes2"], ["blank3"]),
        helper.make_node("Unsqueeze", ["word", "axes2"], ["word3"]),
        helper.make_node("Concat", ["blank3", "word3"], ["logits"], axis=2),
        helper.make_node("LogSoftmax", ["logits"], ["logprobs"], axis=2),
    ]
    if inputs is None:
        inputs = [
            helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", 80, "T"]),
            helper.make_tensor_value_info("length", TensorProto.INT64, ["N"]),
        ]
    graph = helper.make_graph(
        nodes,
        "test_ctc",
        inputs,
        [helper.make_tensor_value_info("logprobs", TensorProto.FLOAT, ["N", "T", 2])],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = ir_version
    for key, value in (METADATA if metadata is None else metadata).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    if check:
        onnx.checker.check_model(model)
    return model


def without(key):
    return {k: v for k, v in METADATA.items() if k != key}


def voice_model(inputs, outputs, op="Identity"):
    """A model with the given (name, element type) inputs and outputs, each
    output a copy of the first input: loadable, but no voice-activity model
    unless the names and types are Silero's."""
    nodes = [helper.make_node(op, [inputs[0][0]], [name]) for name, _ in outputs]
    graph = helper.make_graph(
        nodes, "not_silero",
        [helper.make_tensor_value_info(n, t, [1]) for n, t in inputs],
        [helper.make_tensor_value_info(n, t, [1]) for n, t in outputs])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    if op == "Identity":
        onnx.checker.check_model(model)
    return model


def unloadable_models():
    """Models that pass every check of the files (the names, types and
    metadata the loaders read) but that the runtime refuses to load."""
    f, i64 = TensorProto.FLOAT, TensorProto.INT64
    short = helper.make_tensor("thr_v", f, [], [VOICED_THRESHOLD])
    short.ClearField("float_data")
    short.raw_data = b"\x00\x00"  # a float needs 4 bytes
    short_weight = helper.make_node("Constant", [], ["thr"], value=short)
    return {
        "short_weight.onnx": build(thr=short_weight, check=False),
        "unknown_operator.onnx": build(first_op="NoSuchOperator", check=False),
        # The runtime quotes the failing node's name in its refusal.
        "node_named_like_a_fault.onnx": build(
            first_op="NoSuchOperator", check=False,
            first_name=FORGED_NODE_NAME),
        "ir_version_99.onnx": build(ir_version=99, check=False),
        "opset_999.onnx": build(opset=999, check=False),
        "vad_unknown_operator.onnx": voice_model([("input", f), ("state", f), ("sr", i64)],
                                                 [("output", f), ("stateN", f)],
                                                 op="NoSuchOperator"),
    }


def bad_models():
    """Valid ONNX files that the speech library refuses by ending the process
    (or, for the last recogniser cases, at the first decode)."""
    f, i64 = TensorProto.FLOAT, TensorProto.INT64
    return {
        "no_metadata.onnx": build(metadata={}),
        "no_vocab_size.onnx": build(metadata=without("vocab_size")),
        "no_subsampling_factor.onnx": build(metadata=without("subsampling_factor")),
        "zero_subsampling_factor.onnx": build(metadata={**METADATA, "subsampling_factor": "0"}),
        "other_model_type.onnx": build(metadata={**METADATA, "model_type": "tdnn"}),
        "other_normalize_type.onnx": build(metadata={**METADATA, "normalize_type": "all_features"}),
        "one_input.onnx": build(inputs=[
            helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", 80, "T"])]),
        "vad_other_names.onnx": voice_model([("input", f), ("state", f), ("rate", i64)],
                                            [("output", f), ("stateN", f)]),
        "vad_float_rate.onnx": voice_model([("input", f), ("state", f), ("sr", f)],
                                           [("output", f), ("stateN", f)]),
    }


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "bad"), exist_ok=True)
    os.makedirs(os.path.join(out, "unloadable"), exist_ok=True)
    onnx.save(build(), os.path.join(out, "model.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("<blk> 0\n\u2581hello 1\n")
    for name, model in bad_models().items():
        onnx.save(model, os.path.join(out, "bad", name))
    for name, model in unloadable_models().items():
        onnx.save(model, os.path.join(out, "unloadable", name))


if __name__ == "__main__":
    main()
