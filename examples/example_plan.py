"""What the module can do so far: import it and show what it is."""
import _voram_native as vn

print(vn.__doc__)
print("version", vn.__version__)
