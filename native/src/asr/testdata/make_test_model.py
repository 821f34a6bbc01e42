#!/usr/bin/env python3
"""Writes a tiny NeMo-CTC-shaped model for the recogniser tests.

The model takes log-mel features (batch, 80, frames) and their lengths, and
answers log-probabilities over two tokens, <blk> and "hello": the first frame
says "hello" when the loudest frame of the stretch is voiced (its mean log-mel
energy above a threshold), every other frame says blank. Decoding a stretch of
speech therefore gives the text "hello", and a quiet stretch gives nothing.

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


def build():
    nodes = [
        const("thr", VOICED_THRESHOLD),
        const("scale", SCALE),
        const("zero", 0.0),
        const("one", 1.0),
        const("minus", -100.0),
        const("axis1", 1, np.int64),
        const("axes2", [2], np.int64),
        # mean over the 80 mel bins: (B, T)
        helper.make_node("ReduceMean", ["audio_signal"], ["energy"], axes=[1], keepdims=0),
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
    graph = helper.make_graph(
        nodes,
        "test_ctc",
        [
            helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", 80, "T"]),
            helper.make_tensor_value_info("length", TensorProto.INT64, ["N"]),
        ],
        [helper.make_tensor_value_info("logprobs", TensorProto.FLOAT, ["N", "T", 2])],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    for key, value in {
        "model_type": "EncDecCTCModelBPE",
        "vocab_size": "2",
        "subsampling_factor": "1",
        "normalize_type": "NA",
    }.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    return model


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    onnx.save(build(), os.path.join(out, "model.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("<blk> 0\n\u2581hello 1\n")


if __name__ == "__main__":
    main()
