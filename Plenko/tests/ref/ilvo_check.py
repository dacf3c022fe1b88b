#!/usr/bin/env python3
"""Generates Ilvo model folders of several shapes with plenko-mkmodel and checks, for a corpus of
hard descriptions, that plenko-ilvo and the NumPy reading (ilvo_ref.py) agree on every token id,
every row, the scores and logits (max-abs 1e-4, padding slots exactly -10000) and the answers.

  ilvo_check.py MKMODEL ILVO WORKDIR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ilvo_ref  # noqa: E402

CORPUS = [
    "IMG_2041.HEIC · Pictures/2019 Lisbon · 3 people",
    "",
    "a   b    c\t\ttabs\tand  spaces   ",
    "emoji 😀👍🏽 and flags 🇵🇹 in a name",
    "中文文件名 日本語のファイル 한국어",
    "combining e\u0301 and precomposed é, ﬁ ligature, Ａ full width",
    "a literal <mask> and <bos> <pad> [MASK] [CLS] inside",
    "it's they're we've I'm you'll he'd",
    "numbers 2019-05-01 12:30 1,234.56 MB and 3 people",
    "Downloads/installer.dmg · 1.2 GB · downloaded from the web " * 12,
]

CONFIGS = {
    "default": [],
    "f32-biases-short-names": ["--dtype", "f32", "--short-names", "--encoder",
                               '{"norm_bias": true, "attention_bias": true, "mlp_bias": true}'],
    "bf16-bytelevel-types": ["--dtype", "bf16", "--tokenizer", "bytelevel", "--encoder",
                             '{"layer_types": ["sliding_attention", "full_attention", "sliding_attention", "full_attention"],'
                             ' "rope_parameters": {"full_attention": {"rope_theta": 80000}}}'],
    "window-4-two-heads": ["--seed", "7", "--encoder",
                           '{"local_attention": 4, "global_attn_every_n_layers": 2, "num_attention_heads": 2}',
                           "--agent", '{"head_layers": 1, "act_costs": {"a": 1, "b": 2, "c": 3, "d": 4}}'],
    "h128-head-two-heads": ["--seed", "3", "--encoder",
                            '{"hidden_size": 128, "num_attention_heads": 4, "intermediate_size": 64,'
                            ' "num_hidden_layers": 3}'],
    "short-rows-temperatures": ["--tokenizer", "bytelevel", "--agent",
                                '{"max_len": 72, "head_max_len": 40, "temperature": [0.7, 2, 3],'
                                ' "temperature_by_options": {"noul:2": 0.6}}'],
}


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    mkmodel, ilvo, work = argv[1:]
    failed = 0
    for name, args in CONFIGS.items():
        folder = os.path.join(work, name)
        subprocess.run([mkmodel, "ilvo", "--out", folder] + args, check=True)
        print("==", name)
        failed += ilvo_ref.compare(ilvo_ref.Model(folder), folder, ilvo, CORPUS)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
