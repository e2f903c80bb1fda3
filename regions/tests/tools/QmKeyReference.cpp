// The key an outside library finds in a mono file of raw 32-bit floats, for the key
// estimate's tests: "<root> <major|minor>", the key its detector reports most often over
// the file, fed as its audio plug-in feeds it (whole blocks, one hop apart).
#include <qm-dsp/dsp/keydetection/GetKeyMode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    const int rate = std::atoi (argv[1]);
    std::ifstream in (argv[2], std::ios::binary);
    std::vector<float> samples;
    for (float value; in.read (reinterpret_cast<char*> (&value), sizeof value);)
        samples.push_back (value);

    GetKeyMode keys (rate, 440.0f, 10.0, 10.0);
    const auto block = keys.getBlockSize(), hop = keys.getHopSize();
    std::vector<double> frame (block);
    std::map<int, int> counts;
    for (size_t start = 0; start + block <= samples.size(); start += hop)
    {
        for (size_t i = 0; i < block; ++i)
            frame[i] = samples[start + i];
        ++counts[keys.process (frame.data())];
    }

    int best = 0, bestCount = -1;
    for (const auto& [key, count] : counts)
        if (key > 0 && count > bestCount)
        {
            best = key;
            bestCount = count;
        }

    static const char* const roots[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    std::printf ("%s %s\n", best > 0 ? roots[(best - 1) % 12] : "none", best > 12 ? "minor" : "major");
    return 0;
}
