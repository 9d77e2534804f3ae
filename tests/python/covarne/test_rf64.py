"""covarne.read and covarne.info on RF64 files of ffmpeg and libsndfile."""
import numpy as np
import pytest

from test_formats import case_id, check_read_and_info, info_or_skip


@pytest.mark.parametrize("case", [("ffmpeg-rf64", "PCM_24", 2), ("soundfile-rf64", "FLOAT", 5)], ids=case_id)
def test_rf64_files_read_as_soundfile_reads_them(tmp_path, sf, case):
    check_read_and_info(tmp_path, sf, case)


def test_info_names_the_rf64_container_and_its_ds64_chunk(tmp_path, sf):
    path = tmp_path / "rf64.wav"
    sf.write(path, np.zeros((10, 3)), 8000, subtype="PCM_24", format="RF64")
    i = info_or_skip(path)
    assert i.container == "RF64" and i.chunks[0][0] == "ds64" and dict(i.chunks)["data"] == 90
    assert (i.channels, i.frames, i.subtype) == (3, 10, "PCM_24")
