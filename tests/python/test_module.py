import _voram_native as vn


def test_module_identity():
    assert vn.__doc__ == "Python bindings for Voram Engine - New Architecture"
    assert vn.__version__ == "0.6.0"
