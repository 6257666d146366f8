// The adapter callbacks the vendor driver receives: its adapter-information
// query widened to every GPU and cut back to its own share, the GpuInfoBlock
// rewrite of topology mode 2, and the multisample list. GPU 0's driver is
// opened as the runtime opens it, GPU 1's as a cross-adapter client opens it
// through XopOpenAdapter9; under TwoGpuMachine fake vendor N drives GPU N.
#include <cstring>

#include "adapter/adapter_info.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {
namespace {

namespace reply = peers::reply;

using peers::MakeGpuInfoBlock;

// The checksum of a GpuInfoBlock, computed here on its own: (word k XOR k)
// summed over the covered words, the checksum word counted as zero, the
// covered length never beyond the block.
u32 Checksum(std::vector<u8> block) {
  WriteU32(block.data(), reply::kBlockChecksum, 0);
  u32 covered = ReadU32(block.data(), reply::kBlockChecksumLength);
  if (covered > reply::kBlockSize) covered = reply::kBlockSize;
  u32 sum = 0;
  for (u32 k = 0; k < covered / 4; ++k) sum += ReadU32(block.data(), 4 * k) ^ k;
  return sum;
}

// What the driver of GPU 1 should receive in mode 2: its own block with
// block 0's name (cut to 255 characters) and its checksum recomputed.
std::vector<u8> Rewritten(std::vector<u8> block, const std::vector<u8>& block0) {
  std::size_t length = 0;
  while (length < reply::kBlockGpuNameSize - 1 && block0[reply::kBlockGpuName + length]) ++length;
  std::memcpy(block.data() + reply::kBlockGpuName, block0.data() + reply::kBlockGpuName, length);
  block[reply::kBlockGpuName + length] = 0;
  WriteU32(block.data(), reply::kBlockChecksum, Checksum(block));
  return block;
}

TEST(GpuInfoBlockChecksum, WorkedExample) {
  std::vector<u8> block = MakeGpuInfoBlock("", 16);
  WriteU32(block.data(), reply::kBlockChecksum, 0x12345678);
  EXPECT_EQ(Checksum(block), 22u);
}

TEST_F(TwoGpuMachine, ShareWrapperGivesEachDriverItsOwnRecord) {
  const struct {
    u32 gpu;
    u8 expected;
  } cases[] = {{0, 0xA0}, {1, 0xB1}};
  for (const auto& c : cases) {
    Build(MachineSpec::TwoGpus().Records({std::vector<u8>(100, 0xA0), std::vector<u8>(100, 0xB1)}));
    const int vendor = static_cast<int>(c.gpu);
    ASSERT_EQ(c.gpu ? OpenGpu(c.gpu) : Open(), S_OK) << c.gpu;
    // The driver holds the handle the runtime or the client got: its GPU slot.
    EXPECT_EQ(VendorState(vendor)->openSeen.hAdapter, record.hAdapter) << c.gpu;
    EXPECT_EQ(VendorState(1 - vendor)->opens, 0) << c.gpu;
    std::vector<u8> mine(100, 0xEE);
    EXPECT_EQ(DriverQuery(vendor, &mine), S_OK);
    EXPECT_EQ(runtime.kernel.querySizes.back(), 2600u);
    EXPECT_EQ(runtime.queryAdapters.back(), static_cast<HANDLE>(&runtime));
    EXPECT_EQ(mine, std::vector<u8>(100, c.expected)) << "GPU " << c.gpu;
    EXPECT_EQ(Close(), S_OK);
  }
}

TEST_F(TwoGpuMachine, ShareWrapperAfterAFailedQueryGivesTheZeroFilledShare) {
  Build(MachineSpec::TwoGpus().Records({std::vector<u8>(40, 0x5A), std::vector<u8>(40, 0x5B)}));
  ASSERT_EQ(Open(), S_OK);
  runtime.kernel.result = static_cast<HRESULT>(0x80070057);
  runtime.kernel.writeOnFailure = false;
  std::vector<u8> mine(40, 0xEE);
  EXPECT_EQ(DriverQuery(0, &mine), static_cast<HRESULT>(0x80070057));
  EXPECT_EQ(runtime.kernel.querySizes.back(), 2480u);
  EXPECT_EQ(mine, std::vector<u8>(40, 0));
  EXPECT_EQ(Close(), S_OK);
}

TEST_F(TwoGpuMachine, ShareWrapperRefusesAReplyBeyond32Bits) {
  ASSERT_EQ(Open(), S_OK);
  const std::size_t queries = runtime.kernel.querySizes.size();
  // 2 x S + 2400: exactly 2^32, just above, far above.
  for (u32 share : {0x7FFFFB50u, 0x80000000u, 0xFFFFFFFFu}) {
    std::vector<u8> mine(16, 0xEE);
    EXPECT_EQ(DriverQuery(0, mine.data(), share), E_FAIL) << share;
    EXPECT_EQ(mine, std::vector<u8>(16, 0xEE)) << share;
  }
  EXPECT_EQ(runtime.kernel.querySizes.size(), queries);
  EXPECT_EQ(Close(), S_OK);
}

class GpuInfoBlocks : public TwoGpuMachine {
 protected:
  void Records(u32 mode, std::vector<u8> block0, std::vector<u8> block1) {
    Build(MachineSpec::TwoGpus().Mode(mode).Records({block0, block1}));
  }
  // The block that the driver of `gpu` receives, with an adapter of its
  // own opened for the query and closed again.
  std::vector<u8> Query(u32 gpu) {
    if ((gpu ? OpenGpu(gpu) : Open()) != S_OK) {
      ADD_FAILURE() << "GPU " << gpu << " did not open";
      return {};
    }
    std::vector<u8> mine(reply::kBlockSize, 0xEE);
    EXPECT_EQ(DriverQuery(static_cast<int>(gpu), &mine), S_OK);
    EXPECT_EQ(runtime.kernel.querySizes.back(), 2400u + 2 * reply::kBlockSize);
    EXPECT_EQ(Close(), S_OK);
    return mine;
  }
  const std::vector<u8>& Sent(u32 gpu) const { return runtime.kernel.records[gpu]; }
};

TEST_F(GpuInfoBlocks, ModeTwoGivesTheSecondGpuTheFirstNameAndANewChecksum) {
  Records(2, MakeGpuInfoBlock("Primary GPU", 600, 0x30), MakeGpuInfoBlock("Second GPU", 608, 0x31));
  const std::vector<u8> b1 = Query(1);
  EXPECT_EQ(b1, Rewritten(Sent(1), Sent(0)));
  EXPECT_STREQ(reinterpret_cast<const char*>(b1.data() + reply::kBlockGpuName), "Primary GPU");
  EXPECT_NE(ReadU32(b1.data(), reply::kBlockChecksum), 0u);
  EXPECT_EQ(Query(0), Sent(0));  // block 0 is never changed
}

TEST_F(GpuInfoBlocks, OtherModesPassTheBlocksUnchanged) {
  for (u32 mode : {3u, 4u}) {
    Records(mode, MakeGpuInfoBlock("Primary GPU", 600, 0x30), MakeGpuInfoBlock("Second GPU", 608, 0x31));
    EXPECT_EQ(Query(1), Sent(1)) << mode;
  }
}

TEST_F(GpuInfoBlocks, CoveredLengthBeyondTheBlockCountsAsTheWholeBlock) {
  Records(2, MakeGpuInfoBlock("Primary GPU", 600, 0x30), MakeGpuInfoBlock("Second GPU", 0xFFFFFFF0u, 0x31));
  const std::vector<u8> got = Query(1);
  EXPECT_EQ(got, Rewritten(Sent(1), Sent(0)));
  EXPECT_NE(ReadU32(got.data(), reply::kBlockChecksum), 0u);
}

TEST_F(GpuInfoBlocks, UnterminatedFirstNameIsCutInsideTheField) {
  std::vector<u8> b0 = MakeGpuInfoBlock("", 608, 0x30);
  std::memset(b0.data() + reply::kBlockGpuName, 'N', reply::kBlockGpuNameSize);
  Records(2, b0, MakeGpuInfoBlock("Second GPU", 608, 0x31));
  const std::vector<u8> b1 = Query(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b1.data() + reply::kBlockGpuName)), std::string(255, 'N'));
  EXPECT_EQ(b1[reply::kBlockGpuName + reply::kBlockGpuNameSize - 1], 0);
  EXPECT_EQ(b1, Rewritten(Sent(1), Sent(0)));  // nothing beyond the field
}

TEST_F(TwoGpuMachine, MultisampleListGoesToTheRuntimeUnchanged) {
  ASSERT_EQ(Open(), S_OK);
  D3DDDICB_GETMULTISAMPLEMETHODLIST list = {};
  runtime.multisampleResult = static_cast<HRESULT>(0x88760868);
  EXPECT_EQ(VendorState(0)->callbacksSeen.pfnGetMultisampleMethodListCb(VendorState(0)->openSeen.hAdapter, &list),
            static_cast<HRESULT>(0x88760868));
  ASSERT_EQ(runtime.multisampleCalls.size(), 1u);
  EXPECT_EQ(runtime.multisampleCalls[0].first, static_cast<HANDLE>(&runtime));
  EXPECT_EQ(runtime.multisampleCalls[0].second, &list);
  EXPECT_EQ(Close(), S_OK);
}

}  // namespace
}  // namespace wine
}  // namespace umdmux
