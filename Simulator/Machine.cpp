/*
 * Joins clock, recorder, port bus, memory pool, boot services and CPU into the machine a firmware
 * image runs on. Construction fills the system table and makes the machine current, keeping what
 * was current before for the destructor to put back. Boot loads an image, installs its
 * loaded-image protocol and runs its entry point through Call. Port accesses and pauses first pass
 * through Tick, which advances virtual time and stops a call that has used up its budget;
 * CallScope keeps the call depth and start time this depends on.
 */
#include "Machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Protocol/LoadedImage.h>

namespace sbsim {
namespace {

// Kept per thread, so a machine made on one thread does not become current on another.
thread_local Machine *gCurrentMachine = nullptr;

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// Runtime services are not modelled: every member answers EFI_UNSUPPORTED.
EFI_STATUS EFIAPI RuntimeServiceUnsupported() { return EFI_UNSUPPORTED; }

// Treats everything after the header as an array of pointer-sized slots and puts the same function
// in each, so no member is left null for the image to call.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &table) {
  table.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  table.Hdr.Revision = (2u << 16) | 70u;
  table.Hdr.HeaderSize = sizeof table;
  void *entry = reinterpret_cast<void *>(&RuntimeServiceUnsupported);
  auto *members = reinterpret_cast<uint8_t *>(&table) + sizeof table.Hdr;
  for (size_t offset = 0; offset + sizeof entry <= sizeof table - sizeof table.Hdr; offset += sizeof entry) {
    std::memcpy(members + offset, &entry, sizeof entry);
  }
}

}  // namespace

Machine::Machine(MachineOptions options)
    : options_(options), bus_(recorder_, clock_), pool_(recorder_, clock_), boot_(recorder_, clock_, pool_, cpu_) {
  cpu_.AttachRecorder(&recorder_, &clock_);
  FillRuntimeServices(runtime_);
  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable_.Hdr.Revision = (2u << 16) | 70u;
  systemTable_.Hdr.HeaderSize = sizeof systemTable_;
  systemTable_.FirmwareVendor = const_cast<CHAR16 *>(u"sbsim");
  systemTable_.RuntimeServices = &runtime_;
  systemTable_.BootServices = boot_.Table();
  // Each previous value is read before it is replaced. Machines that overlap on a thread must be
  // destroyed in reverse order of construction, or a destructor would put back the wrong one.
  previousCpu_ = hostcpu::Attached();
  hostcpu::Attach(this);
  previousBoot_ = BootServices::CurrentOrNull();
  BootServices::MakeCurrent(&boot_);
  previousMachine_ = gCurrentMachine;
  gCurrentMachine = this;
  // The check captures this, so the machine must stay at its address while boot_ may call it.
  boot_.SetUnloadedCodeCheck([this](const void *address) { return InUnloadedImage(address); });
}

// Needs a live machine constructed on this thread; the pointer is not tested.
Machine &Machine::Current() { return *gCurrentMachine; }

Machine::~Machine() {
  // The image goes first, while this machine is still current, so whatever its destruction runs
  // does not meet the previous machine.
  image_.reset();
  hostcpu::Attach(previousCpu_);
  BootServices::MakeCurrent(previousBoot_);
  gCurrentMachine = previousMachine_;
}

// The table's address is published again each time because push_back may move the entries. A GUID
// added twice gets two entries.
void Machine::AddConfigurationTable(const EFI_GUID &guid, void *table) {
  configuration_.push_back({guid, table});
  systemTable_.NumberOfTableEntries = configuration_.size();
  systemTable_.ConfigurationTable = configuration_.data();
}

// Removes every entry with this GUID; an unknown one changes nothing.
void Machine::RemoveConfigurationTable(const EFI_GUID &guid) {
  std::erase_if(configuration_, [&](const EFI_CONFIGURATION_TABLE &entry) {
    return std::memcmp(&entry.VendorGuid, &guid, sizeof guid) == 0;
  });
  systemTable_.NumberOfTableEntries = configuration_.size();
  systemTable_.ConfigurationTable = configuration_.empty() ? nullptr : configuration_.data();
}

// Nothing is returned both when loading fails and when the call yields no status; loadError_ is
// filled from the image in the first case and empty in the second.
std::optional<EFI_STATUS> Machine::Boot(const std::string &imagePath) {
  imageUnloaded_ = false;
  image_ = LoadImageFile(imagePath, *this);
  if (image_->Entry() == nullptr) {
    loadError_ = image_->Error();
    image_.reset();
    return std::nullopt;
  }
  loadError_.clear();
  loadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage_.SystemTable = &systemTable_;
  loadedImage_.ImageBase = image_->Base();
  loadedImage_.ImageSize = image_->Size();
  loadedImage_.ImageCodeType = EfiBootServicesCode;
  loadedImage_.ImageDataType = EfiBootServicesData;
  boot_.InstallProtocolInterface(&imageHandle_, &kLoadedImageGuid, &loadedImage_);
  EFI_IMAGE_ENTRY_POINT entry = image_->Entry();
  std::optional<EFI_STATUS> status = Call([&] { return entry(imageHandle_, &systemTable_); });
  // Only an error status unloads the image. A warning status, or a call that gave no status,
  // leaves its protocol installed.
  if (status && EFI_ERROR(*status)) {
    UnloadImage();
  }
  return status;
}

// What the firmware does with a driver whose entry failed: the image handle and
// its loaded-image protocol go, and the image's code may no longer run.
void Machine::UnloadImage() {
  boot_.UninstallProtocolInterface(imageHandle_, &kLoadedImageGuid, &loadedImage_);
  if (!boot_.HandleNumber(imageHandle_)) {
    imageHandle_ = nullptr;  // the handle went with its last protocol
  }
  // image_ itself is kept, because InUnloadedImage needs its address range to recognise a later
  // call into it.
  imageUnloaded_ = true;
}

bool Machine::InUnloadedImage(const void *address) const {
  return imageUnloaded_ && image_ && image_->ReadableBytesAt(reinterpret_cast<uintptr_t>(address)).has_value();
}

std::optional<ImageKind> Machine::LoadedImageKind() const {
  if (!image_) {
    return std::nullopt;
  }
  return image_->Kind();
}

// Only the outermost call sets the start time, so nested calls share one watchdog budget instead
// of each renewing it.
Machine::CallScope::CallScope(Machine &machine) : machine_(machine), outermost_(machine.callDepth_ == 0) {
  if (outermost_) {
    machine_.callStart_ = machine_.clock_.Now();
  }
  machine_.callDepth_++;
}

// A halt abandoned by the watchdog leaves no pointer into the stopped frame.
Machine::CallScope::~CallScope() {
  if (--machine_.callDepth_ == 0) {
    machine_.haltVariable_ = nullptr;
  }
}

// Every access costs virtual time; a call that outlives its budget is stopped.
void Machine::Tick(uint16_t port) {
  clock_.Advance(options_.portAccessNs);
  lastPort_ = port;
  // Outside a call time still advances but nothing expires. With a start of 1000 ns and a budget
  // of 500, an access at 1500 passes and one at 1501 is stopped.
  if (callDepth_ > 0 && clock_.Now() - callStart_ > options_.watchdogNs) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "watchdog: a call into the image did not return within %llu ms of virtual time; "
                  "it was polling port 0x%X",
                  static_cast<unsigned long long>(options_.watchdogNs / kNsPerMs), lastPort_);
    // Recorded before the throw, which ends this function.
    recorder_.AddFault(clock_.Now(), FaultKind::Watchdog, text, lastPort_);
    throw CallStopped{};
  }
}

uint32_t Machine::PortRead(uint16_t port, unsigned width) {
  // Comes before the bus access, so the access that exceeds the budget never reaches a device.
  Tick(port);
  return bus_.Read(port, width);
}

void Machine::PortWrite(uint16_t port, unsigned width, uint32_t value) {
  Tick(port);
  bus_.Write(port, width, value);
}

// Nothing is mapped in memory space: reads float high, writes go nowhere.
uint8_t Machine::MmioRead8(uint64_t address) {
  char text[96];
  std::snprintf(text, sizeof text, "memory-mapped read of unmapped address 0x%llX",
                static_cast<unsigned long long>(address));
  recorder_.AddFault(clock_.Now(), FaultKind::UnmappedMemory, text, address);
  return 0xFF;
}

void Machine::MmioWrite8(uint64_t address, uint8_t value) {
  char text[96];
  std::snprintf(text, sizeof text, "memory-mapped write of 0x%02X to unmapped address 0x%llX", value,
                static_cast<unsigned long long>(address));
  recorder_.AddFault(clock_.Now(), FaultKind::UnmappedMemory, text, address);
}

void Machine::Cpuid(uint32_t leaf, uint32_t regs[4]) {
  // Leaves other than 0 and 1 answer with these zeros.
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0) {
    regs[0] = 1;  // highest standard leaf
  } else if (leaf == 1) {
    // The base family 0xF in bits 8 to 11 plus the extended family 8 in bits 20 to 27 gives 0x17.
    regs[0] = 0x00800F12;  // family 17h
    regs[1] = cpu_.Leaf1Ebx();
  }
}

// As under a debugger: the breakpoint is counted and execution goes on.
void Machine::Breakpoint() {
  recorder_.breakpoints++;
  recorder_.breakpointHits.push_back({clock_.Now()});
}

// Costs as much time as a port access, so a loop that only pauses also meets the watchdog. With a
// halt begun at 2000 ns and a release after 300, the first pause at 2300 or later sets the
// variable to 1. Without a release time the halt lasts until the watchdog stops it.
void Machine::Pause() {
  Tick(lastPort_);
  if (haltVariable_ != nullptr && haltRelease_ && clock_.Now() - haltStart_ >= *haltRelease_) {
    *haltVariable_ = 1;
    haltVariable_ = nullptr;
  }
}

// Remembers one variable at a time, and a later call replaces it. The pointer must stay valid
// until Pause releases the halt or the outermost call ends, as Pause writes through it.
void Machine::DeadLoopVariable(volatile uint64_t *variable) {
  haltVariable_ = variable;
  haltStart_ = clock_.Now();
}

}  // namespace sbsim
