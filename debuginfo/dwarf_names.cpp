#include "debuginfo/dwarf_names.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace DebugInfoDB {

namespace {

struct NameRow {
    uint32_t value;
    const char* name;
};

// One family of constants: its fixed names (ascending values), its optional vendor range, and the
// family prefix of the formatted texts.
struct Family {
    const char* prefix;
    const NameRow* rows;
    size_t count;
    bool hasVendorRange;
    uint32_t vendorLow, vendorHigh;
};

// The names follow the DWARF 4 standard except where listings of this reader have always shown
// older or other spellings: the template parameter tags, DW_TAG_mutable_type (0x3e),
// DW_AT_stride_size, DW_AT_stride, DW_AT_dat_bit_offset, DW_OP_from_tls_address and DW_LANG_Upc.
const NameRow kTags[] = {
    {0x01, "DW_TAG_array_type"},
    {0x02, "DW_TAG_class_type"},
    {0x03, "DW_TAG_entry_point"},
    {0x04, "DW_TAG_enumeration_type"},
    {0x05, "DW_TAG_formal_parameter"},
    {0x08, "DW_TAG_imported_declaration"},
    {0x0a, "DW_TAG_label"},
    {0x0b, "DW_TAG_lexical_block"},
    {0x0d, "DW_TAG_member"},
    {0x0f, "DW_TAG_pointer_type"},
    {0x10, "DW_TAG_reference_type"},
    {0x11, "DW_TAG_compile_unit"},
    {0x12, "DW_TAG_string_type"},
    {0x13, "DW_TAG_structure_type"},
    {0x15, "DW_TAG_subroutine_type"},
    {0x16, "DW_TAG_typedef"},
    {0x17, "DW_TAG_union_type"},
    {0x18, "DW_TAG_unspecified_parameters"},
    {0x19, "DW_TAG_variant"},
    {0x1a, "DW_TAG_common_block"},
    {0x1b, "DW_TAG_common_inclusion"},
    {0x1c, "DW_TAG_inheritance"},
    {0x1d, "DW_TAG_inlined_subroutine"},
    {0x1e, "DW_TAG_module"},
    {0x1f, "DW_TAG_ptr_to_member_type"},
    {0x20, "DW_TAG_set_type"},
    {0x21, "DW_TAG_subrange_type"},
    {0x22, "DW_TAG_with_stmt"},
    {0x23, "DW_TAG_access_declaration"},
    {0x24, "DW_TAG_base_type"},
    {0x25, "DW_TAG_catch_block"},
    {0x26, "DW_TAG_const_type"},
    {0x27, "DW_TAG_constant"},
    {0x28, "DW_TAG_enumerator"},
    {0x29, "DW_TAG_file_type"},
    {0x2a, "DW_TAG_friend"},
    {0x2b, "DW_TAG_namelist"},
    {0x2c, "DW_TAG_namelist_item"},
    {0x2d, "DW_TAG_packed_type"},
    {0x2e, "DW_TAG_subprogram"},
    {0x2f, "DW_TAG_template_type_param"},
    {0x30, "DW_TAG_template_value_param"},
    {0x31, "DW_TAG_thrown_type"},
    {0x32, "DW_TAG_try_block"},
    {0x33, "DW_TAG_variant_part"},
    {0x34, "DW_TAG_variable"},
    {0x35, "DW_TAG_volatile_type"},
    {0x36, "DW_TAG_dwarf_procedure"},
    {0x37, "DW_TAG_restrict_type"},
    {0x38, "DW_TAG_interface_type"},
    {0x39, "DW_TAG_namespace"},
    {0x3a, "DW_TAG_imported_module"},
    {0x3b, "DW_TAG_unspecified_type"},
    {0x3c, "DW_TAG_partial_unit"},
    {0x3d, "DW_TAG_imported_unit"},
    {0x3e, "DW_TAG_mutable_type"},
    {0x3f, "DW_TAG_condition"},
    {0x40, "DW_TAG_shared_type"},
    {0x41, "DW_TAG_type_unit"},
    {0x42, "DW_TAG_rvalue_reference_type"},
    {0x43, "DW_TAG_template_alias"},
};

const NameRow kAttributes[] = {
    {0x01, "DW_AT_sibling"},
    {0x02, "DW_AT_location"},
    {0x03, "DW_AT_name"},
    {0x09, "DW_AT_ordering"},
    {0x0b, "DW_AT_byte_size"},
    {0x0c, "DW_AT_bit_offset"},
    {0x0d, "DW_AT_bit_size"},
    {0x10, "DW_AT_stmt_list"},
    {0x11, "DW_AT_low_pc"},
    {0x12, "DW_AT_high_pc"},
    {0x13, "DW_AT_language"},
    {0x15, "DW_AT_discr"},
    {0x16, "DW_AT_discr_value"},
    {0x17, "DW_AT_visibility"},
    {0x18, "DW_AT_import"},
    {0x19, "DW_AT_string_length"},
    {0x1a, "DW_AT_common_reference"},
    {0x1b, "DW_AT_comp_dir"},
    {0x1c, "DW_AT_const_value"},
    {0x1d, "DW_AT_containing_type"},
    {0x1e, "DW_AT_default_value"},
    {0x20, "DW_AT_inline"},
    {0x21, "DW_AT_is_optional"},
    {0x22, "DW_AT_lower_bound"},
    {0x25, "DW_AT_producer"},
    {0x27, "DW_AT_prototyped"},
    {0x2a, "DW_AT_return_addr"},
    {0x2c, "DW_AT_start_scope"},
    {0x2e, "DW_AT_stride_size"},
    {0x2f, "DW_AT_upper_bound"},
    {0x31, "DW_AT_abstract_origin"},
    {0x32, "DW_AT_accessibility"},
    {0x33, "DW_AT_address_class"},
    {0x34, "DW_AT_artificial"},
    {0x35, "DW_AT_base_types"},
    {0x36, "DW_AT_calling_convention"},
    {0x37, "DW_AT_count"},
    {0x38, "DW_AT_data_member_location"},
    {0x39, "DW_AT_decl_column"},
    {0x3a, "DW_AT_decl_file"},
    {0x3b, "DW_AT_decl_line"},
    {0x3c, "DW_AT_declaration"},
    {0x3d, "DW_AT_discr_list"},
    {0x3e, "DW_AT_encoding"},
    {0x3f, "DW_AT_external"},
    {0x40, "DW_AT_frame_base"},
    {0x41, "DW_AT_friend"},
    {0x42, "DW_AT_identifier_case"},
    {0x43, "DW_AT_macro_info"},
    {0x44, "DW_AT_namelist_item"},
    {0x45, "DW_AT_priority"},
    {0x46, "DW_AT_segment"},
    {0x47, "DW_AT_specification"},
    {0x48, "DW_AT_static_link"},
    {0x49, "DW_AT_type"},
    {0x4a, "DW_AT_use_location"},
    {0x4b, "DW_AT_variable_parameter"},
    {0x4c, "DW_AT_virtuality"},
    {0x4d, "DW_AT_vtable_elem_location"},
    {0x4e, "DW_AT_allocated"},
    {0x4f, "DW_AT_associated"},
    {0x50, "DW_AT_data_location"},
    {0x51, "DW_AT_stride"},
    {0x52, "DW_AT_entry_pc"},
    {0x53, "DW_AT_use_UTF8"},
    {0x54, "DW_AT_extension"},
    {0x55, "DW_AT_ranges"},
    {0x56, "DW_AT_trampoline"},
    {0x57, "DW_AT_call_column"},
    {0x58, "DW_AT_call_file"},
    {0x59, "DW_AT_call_line"},
    {0x5a, "DW_AT_description"},
    {0x5b, "DW_AT_binary_scale"},
    {0x5c, "DW_AT_decimal_scale"},
    {0x5d, "DW_AT_small"},
    {0x5e, "DW_AT_decimal_sign"},
    {0x5f, "DW_AT_digit_count"},
    {0x60, "DW_AT_picture_string"},
    {0x61, "DW_AT_mutable"},
    {0x62, "DW_AT_threads_scaled"},
    {0x63, "DW_AT_explicit"},
    {0x64, "DW_AT_object_pointer"},
    {0x65, "DW_AT_endianity"},
    {0x66, "DW_AT_elemental"},
    {0x67, "DW_AT_pure"},
    {0x68, "DW_AT_recursive"},
    {0x69, "DW_AT_signature"},
    {0x6a, "DW_AT_main_subprogram"},
    {0x6b, "DW_AT_dat_bit_offset"},
    {0x6c, "DW_AT_const_expr"},
    {0x6d, "DW_AT_enum_class"},
    {0x6e, "DW_AT_linkage_name"},
    {0x2007, "DW_AT_MIPS_linkage_name"},
};

const NameRow kForms[] = {
    {0x01, "DW_FORM_addr"},       {0x03, "DW_FORM_block2"},    {0x04, "DW_FORM_block4"},
    {0x05, "DW_FORM_data2"},      {0x06, "DW_FORM_data4"},     {0x07, "DW_FORM_data8"},
    {0x08, "DW_FORM_string"},     {0x09, "DW_FORM_block"},     {0x0a, "DW_FORM_block1"},
    {0x0b, "DW_FORM_data1"},      {0x0c, "DW_FORM_flag"},      {0x0d, "DW_FORM_sdata"},
    {0x0e, "DW_FORM_strp"},       {0x0f, "DW_FORM_udata"},     {0x10, "DW_FORM_ref_addr"},
    {0x11, "DW_FORM_ref1"},       {0x12, "DW_FORM_ref2"},      {0x13, "DW_FORM_ref4"},
    {0x14, "DW_FORM_ref8"},       {0x15, "DW_FORM_ref_udata"}, {0x16, "DW_FORM_indirect"},
    {0x17, "DW_FORM_sec_offset"}, {0x18, "DW_FORM_exprloc"},   {0x19, "DW_FORM_flag_present"},
    {0x20, "DW_FORM_ref_sig8"},
};

const NameRow kOperations[] = {
    {0x03, "DW_OP_addr"},
    {0x06, "DW_OP_deref"},
    {0x08, "DW_OP_const1u"},
    {0x09, "DW_OP_const1s"},
    {0x0a, "DW_OP_const2u"},
    {0x0b, "DW_OP_const2s"},
    {0x0c, "DW_OP_const4u"},
    {0x0d, "DW_OP_const4s"},
    {0x0e, "DW_OP_const8u"},
    {0x0f, "DW_OP_const8s"},
    {0x10, "DW_OP_constu"},
    {0x11, "DW_OP_consts"},
    {0x12, "DW_OP_dup"},
    {0x13, "DW_OP_drop"},
    {0x14, "DW_OP_over"},
    {0x15, "DW_OP_pick"},
    {0x16, "DW_OP_swap"},
    {0x17, "DW_OP_rot"},
    {0x18, "DW_OP_xderef"},
    {0x19, "DW_OP_abs"},
    {0x1a, "DW_OP_and"},
    {0x1b, "DW_OP_div"},
    {0x1c, "DW_OP_minus"},
    {0x1d, "DW_OP_mod"},
    {0x1e, "DW_OP_mul"},
    {0x1f, "DW_OP_neg"},
    {0x20, "DW_OP_not"},
    {0x21, "DW_OP_or"},
    {0x22, "DW_OP_plus"},
    {0x23, "DW_OP_plus_uconst"},
    {0x24, "DW_OP_shl"},
    {0x25, "DW_OP_shr"},
    {0x26, "DW_OP_shra"},
    {0x27, "DW_OP_xor"},
    {0x28, "DW_OP_bra"},
    {0x29, "DW_OP_eq"},
    {0x2a, "DW_OP_ge"},
    {0x2b, "DW_OP_gt"},
    {0x2c, "DW_OP_le"},
    {0x2d, "DW_OP_lt"},
    {0x2e, "DW_OP_ne"},
    {0x2f, "DW_OP_skip"},
    {0x30, "DW_OP_lit0"},
    {0x31, "DW_OP_lit1"},
    {0x32, "DW_OP_lit2"},
    {0x33, "DW_OP_lit3"},
    {0x34, "DW_OP_lit4"},
    {0x35, "DW_OP_lit5"},
    {0x36, "DW_OP_lit6"},
    {0x37, "DW_OP_lit7"},
    {0x38, "DW_OP_lit8"},
    {0x39, "DW_OP_lit9"},
    {0x3a, "DW_OP_lit10"},
    {0x3b, "DW_OP_lit11"},
    {0x3c, "DW_OP_lit12"},
    {0x3d, "DW_OP_lit13"},
    {0x3e, "DW_OP_lit14"},
    {0x3f, "DW_OP_lit15"},
    {0x40, "DW_OP_lit16"},
    {0x41, "DW_OP_lit17"},
    {0x42, "DW_OP_lit18"},
    {0x43, "DW_OP_lit19"},
    {0x44, "DW_OP_lit20"},
    {0x45, "DW_OP_lit21"},
    {0x46, "DW_OP_lit22"},
    {0x47, "DW_OP_lit23"},
    {0x48, "DW_OP_lit24"},
    {0x49, "DW_OP_lit25"},
    {0x4a, "DW_OP_lit26"},
    {0x4b, "DW_OP_lit27"},
    {0x4c, "DW_OP_lit28"},
    {0x4d, "DW_OP_lit29"},
    {0x4e, "DW_OP_lit30"},
    {0x4f, "DW_OP_lit31"},
    {0x50, "DW_OP_reg0"},
    {0x51, "DW_OP_reg1"},
    {0x52, "DW_OP_reg2"},
    {0x53, "DW_OP_reg3"},
    {0x54, "DW_OP_reg4"},
    {0x55, "DW_OP_reg5"},
    {0x56, "DW_OP_reg6"},
    {0x57, "DW_OP_reg7"},
    {0x58, "DW_OP_reg8"},
    {0x59, "DW_OP_reg9"},
    {0x5a, "DW_OP_reg10"},
    {0x5b, "DW_OP_reg11"},
    {0x5c, "DW_OP_reg12"},
    {0x5d, "DW_OP_reg13"},
    {0x5e, "DW_OP_reg14"},
    {0x5f, "DW_OP_reg15"},
    {0x60, "DW_OP_reg16"},
    {0x61, "DW_OP_reg17"},
    {0x62, "DW_OP_reg18"},
    {0x63, "DW_OP_reg19"},
    {0x64, "DW_OP_reg20"},
    {0x65, "DW_OP_reg21"},
    {0x66, "DW_OP_reg22"},
    {0x67, "DW_OP_reg23"},
    {0x68, "DW_OP_reg24"},
    {0x69, "DW_OP_reg25"},
    {0x6a, "DW_OP_reg26"},
    {0x6b, "DW_OP_reg27"},
    {0x6c, "DW_OP_reg28"},
    {0x6d, "DW_OP_reg29"},
    {0x6e, "DW_OP_reg30"},
    {0x6f, "DW_OP_reg31"},
    {0x70, "DW_OP_breg0"},
    {0x71, "DW_OP_breg1"},
    {0x72, "DW_OP_breg2"},
    {0x73, "DW_OP_breg3"},
    {0x74, "DW_OP_breg4"},
    {0x75, "DW_OP_breg5"},
    {0x76, "DW_OP_breg6"},
    {0x77, "DW_OP_breg7"},
    {0x78, "DW_OP_breg8"},
    {0x79, "DW_OP_breg9"},
    {0x7a, "DW_OP_breg10"},
    {0x7b, "DW_OP_breg11"},
    {0x7c, "DW_OP_breg12"},
    {0x7d, "DW_OP_breg13"},
    {0x7e, "DW_OP_breg14"},
    {0x7f, "DW_OP_breg15"},
    {0x80, "DW_OP_breg16"},
    {0x81, "DW_OP_breg17"},
    {0x82, "DW_OP_breg18"},
    {0x83, "DW_OP_breg19"},
    {0x84, "DW_OP_breg20"},
    {0x85, "DW_OP_breg21"},
    {0x86, "DW_OP_breg22"},
    {0x87, "DW_OP_breg23"},
    {0x88, "DW_OP_breg24"},
    {0x89, "DW_OP_breg25"},
    {0x8a, "DW_OP_breg26"},
    {0x8b, "DW_OP_breg27"},
    {0x8c, "DW_OP_breg28"},
    {0x8d, "DW_OP_breg29"},
    {0x8e, "DW_OP_breg30"},
    {0x8f, "DW_OP_breg31"},
    {0x90, "DW_OP_regx"},
    {0x91, "DW_OP_fbreg"},
    {0x92, "DW_OP_bregx"},
    {0x93, "DW_OP_piece"},
    {0x94, "DW_OP_deref_size"},
    {0x95, "DW_OP_xderef_size"},
    {0x96, "DW_OP_nop"},
    {0x97, "DW_OP_push_object_address"},
    {0x98, "DW_OP_call2"},
    {0x99, "DW_OP_call4"},
    {0x9a, "DW_OP_call_ref"},
    {0x9b, "DW_OP_from_tls_address"},
    {0x9c, "DW_OP_call_frame_cfa"},
    {0x9d, "DW_OP_bit_piece"},
    {0x9e, "DW_OP_implicit_value"},
    {0x9f, "DW_OP_stack_value"},
};

const NameRow kBaseTypeEncodings[] = {
    {0x01, "DW_ATE_address"},         {0x02, "DW_ATE_boolean"},
    {0x03, "DW_ATE_complex_float"},   {0x04, "DW_ATE_float"},
    {0x05, "DW_ATE_signed"},          {0x06, "DW_ATE_signed_char"},
    {0x07, "DW_ATE_unsigned"},        {0x08, "DW_ATE_unsigned_char"},
    {0x09, "DW_ATE_imaginary_float"}, {0x0a, "DW_ATE_packed_decimal"},
    {0x0b, "DW_ATE_numeric_string"},  {0x0c, "DW_ATE_edited"},
    {0x0d, "DW_ATE_signed_fixed"},    {0x0e, "DW_ATE_unsigned_fixed"},
    {0x0f, "DW_ATE_decimal_float"},   {0x10, "DW_ATE_UTF"},
};

const NameRow kDecimalSigns[] = {
    {0x01, "DW_DS_unsigned"},         {0x02, "DW_DS_leading_overpunch"}, {0x03, "DW_DS_trailing_overpunch"},
    {0x04, "DW_DS_leading_separate"}, {0x05, "DW_DS_trailing_separate"},
};

const NameRow kAccessibilities[] = {
    {0x01, "DW_ACCESS_public"}, {0x02, "DW_ACCESS_protected"}, {0x03, "DW_ACCESS_private"}};

const NameRow kVisibilities[] = {
    {0x01, "DW_VIS_local"}, {0x02, "DW_VIS_exported"}, {0x03, "DW_VIS_qualified"}};

const NameRow kVirtualities[] = {
    {0x00, "DW_VIRTUALITY_none"}, {0x01, "DW_VIRTUALITY_virtual"}, {0x02, "DW_VIRTUALITY_pure_virtual"}};

const NameRow kLanguages[] = {
    {0x01, "DW_LANG_C89"},
    {0x02, "DW_LANG_C"},
    {0x03, "DW_LANG_Ada83"},
    {0x04, "DW_LANG_C_plus_plus"},
    {0x05, "DW_LANG_Cobol74"},
    {0x06, "DW_LANG_Cobol85"},
    {0x07, "DW_LANG_Fortran77"},
    {0x08, "DW_LANG_Fortran90"},
    {0x09, "DW_LANG_Pascal83"},
    {0x0a, "DW_LANG_Modula2"},
    {0x0b, "DW_LANG_Java"},
    {0x0c, "DW_LANG_C99"},
    {0x0d, "DW_LANG_Ada95"},
    {0x0e, "DW_LANG_Fortran95"},
    {0x0f, "DW_LANG_PLI"},
    {0x10, "DW_LANG_ObjC"},
    {0x11, "DW_LANG_ObjC_plus_plus"},
    {0x12, "DW_LANG_Upc"},
    {0x13, "DW_LANG_D"},
    {0x14, "DW_LANG_Python"},
};

const NameRow kIdentifierCases[] = {{0x00, "DW_ID_case_sensitive"},
                                    {0x01, "DW_ID_up_case"},
                                    {0x02, "DW_ID_down_case"},
                                    {0x03, "DW_ID_case_insensitive"}};

const NameRow kCallingConventions[] = {
    {0x01, "DW_CC_normal"}, {0x02, "DW_CC_program"}, {0x03, "DW_CC_nocall"}};

const NameRow kInlines[] = {{0x00, "DW_INL_not_inlined"},
                            {0x01, "DW_INL_inlined"},
                            {0x02, "DW_INL_declared_not_inlined"},
                            {0x03, "DW_INL_declared_inlined"}};

const NameRow kOrderings[] = {{0x00, "DW_ORD_row_major"}, {0x01, "DW_ORD_col_major"}};

const NameRow kDiscriminants[] = {{0x00, "DW_DSC_label"}, {0x01, "DW_DSC_range"}};

const NameRow kLineStandardOpcodes[] = {
    {0x01, "DW_LNS_copy"},
    {0x02, "DW_LNS_advance_pc"},
    {0x03, "DW_LNS_advance_line"},
    {0x04, "DW_LNS_set_file"},
    {0x05, "DW_LNS_set_column"},
    {0x06, "DW_LNS_negate_stmt"},
    {0x07, "DW_LNS_set_basic_block"},
    {0x08, "DW_LNS_const_add_pc"},
    {0x09, "DW_LNS_fixed_advance_pc"},
    {0x0a, "DW_LNS_set_prologue_end"},
    {0x0b, "DW_LNS_set_epilogue_begin"},
    {0x0c, "DW_LNS_set_isa"},
};

const NameRow kLineExtendedOpcodes[] = {{0x01, "DW_LNE_end_sequence"},
                                        {0x02, "DW_LNE_set_address"},
                                        {0x03, "DW_LNE_define_file"},
                                        {0x04, "DW_LNE_set_discriminator"}};

const NameRow kMacroInfos[] = {{0x01, "DW_MACINFO_define"},
                               {0x02, "DW_MACINFO_undef"},
                               {0x03, "DW_MACINFO_start_file"},
                               {0x04, "DW_MACINFO_end_file"},
                               {0xff, "DW_MACINFO_vendor_ext"}};

const NameRow kCallFrameInstructions[] = {
    {0x00, "DW_CFA_nop"},
    {0x01, "DW_CFA_set_loc"},
    {0x02, "DW_CFA_advance_loc1"},
    {0x03, "DW_CFA_advance_loc2"},
    {0x04, "DW_CFA_advance_loc4"},
    {0x05, "DW_CFA_offset_extended"},
    {0x06, "DW_CFA_restore_extended"},
    {0x07, "DW_CFA_undefined"},
    {0x08, "DW_CFA_same_value"},
    {0x09, "DW_CFA_register"},
    {0x0a, "DW_CFA_remember_state"},
    {0x0b, "DW_CFA_restore_state"},
    {0x0c, "DW_CFA_def_cfa"},
    {0x0d, "DW_CFA_def_cfa_register"},
    {0x0e, "DW_CFA_def_cfa_offset"},
    {0x0f, "DW_CFA_def_cfa_expression"},
    {0x10, "DW_CFA_expression"},
    {0x11, "DW_CFA_offset_extended_sf"},
    {0x12, "DW_CFA_def_cfa_sf"},
    {0x13, "DW_CFA_def_cfa_offset_sf"},
    {0x14, "DW_CFA_val_offset"},
    {0x15, "DW_CFA_val_offset_sf"},
    {0x16, "DW_CFA_val_expression"},
    {0x40, "DW_CFA_advance_loc"},
    {0x80, "DW_CFA_offset"},
    {0xc0, "DW_CFA_restore"},
};

const NameRow kRegisterRules[] = {{0x00, "DW_CFA_RR_undefined"},
                                  {0x01, "DW_CFA_RR_same_value"},
                                  {0x02, "DW_CFA_RR_offset"},
                                  {0x03, "DW_CFA_RR_register"},
                                  {0x04, "DW_CFA_RR_unspecified"}};

const NameRow kBaseTypeEncodingWords[] = {
    {0x01, "address"},         {0x02, "boolean"},        {0x03, "complex float"},  {0x04, "float"},
    {0x05, "signed"},          {0x06, "signed char"},    {0x07, "unsigned"},       {0x08, "unsigned char"},
    {0x09, "imaginary float"}, {0x0a, "packed decimal"}, {0x0b, "numeric string"}, {0x0c, "edited"},
    {0x0d, "singed fixed"},    {0x0e, "unsigned fixed"}, {0x0f, "decimal float"},
};

const NameRow kAccessibilityWords[] = {{0x01, "public"}, {0x02, "protected"}, {0x03, "private"}};

const NameRow kVirtualityWords[] = {{0x00, "none"}, {0x01, "virtual"}, {0x02, "pure_virtual"}};

const NameRow kLanguageWords[] = {
    {0x01, "ANSI C"},    {0x02, "C"},         {0x03, "Ada83"},
    {0x04, "C++"},       {0x05, "Cobol74"},   {0x06, "Cobol85"},
    {0x07, "Fortran77"}, {0x08, "Fortran90"}, {0x09, "Pascal83"},
    {0x0a, "Modula2"},   {0x0b, "Java"},      {0x0c, "C99"},
    {0x0d, "Ada95"},     {0x0e, "Fortran95"}, {0x0f, "PLI"},
    {0x10, "ObjC"},      {0x11, "ObjC++"},    {0x12, "Upc"},
    {0x13, "D"},         {0x14, "Python"},    {0x8001, "MIPS assembler"},
};

const NameRow kInlineWords[] = {
    {0x00, "not inlined"},
    {0x01, "inlined"},
    {0x02, "declared as inline but ignored"},
    {0x03, "declared as inline and inlined"},
};

template <size_t N> constexpr Family family(const char* prefix, const NameRow (&rows)[N]) {
    return {prefix, rows, N, false, 0, 0};
}

template <size_t N>
constexpr Family family(const char* prefix, const NameRow (&rows)[N], uint32_t vendorLow,
                        uint32_t vendorHigh) {
    return {prefix, rows, N, true, vendorLow, vendorHigh};
}

const char* fixedName(const NameRow* rows, size_t count, uint32_t value) {
    const NameRow* end = rows + count;
    const NameRow* row =
        std::lower_bound(rows, end, value, [](const NameRow& r, uint32_t v) { return r.value < v; });
    return row != end && row->value == value ? row->name : nullptr;
}

std::string formatted(const char* format, const char* prefix, uint32_t number) {
    char text[64];
    std::snprintf(text, sizeof text, format, prefix, static_cast<unsigned>(number));
    return text;
}

std::string name(const Family& f, uint32_t value) {
    if (const char* fixed = fixedName(f.rows, f.count, value)) return fixed;
    if (f.hasVendorRange && value >= f.vendorLow && value <= f.vendorHigh)
        return formatted("%s_lo_user + 0x%04X", f.prefix, value - f.vendorLow);
    return formatted("%s_??? (0x%04X)", f.prefix, value);
}

// A plain word where the listing has one, else the long form's text.
template <size_t N>
std::string word(const NameRow (&words)[N], uint32_t value, std::string (*longForm)(uint32_t)) {
    if (const char* fixed = fixedName(words, N, value)) return fixed;
    return longForm(value);
}

} // namespace

std::string TagName(uint32_t v) {
    return name(family("DW_TAG", kTags, 0x4080, 0xFFFF), v);
}
std::string AttributeName(uint32_t v) {
    return name(family("DW_AT", kAttributes, 0x2000, 0x3FFF), v);
}
std::string FormName(uint32_t v) {
    return name(family("DW_FORM", kForms), v);
}
std::string OperationName(uint32_t v) {
    return name(family("DW_OP", kOperations, 0xE0, 0xFF), v);
}
std::string BaseTypeEncodingName(uint32_t v) {
    return name(family("DW_ATE", kBaseTypeEncodings, 0x80, 0xFF), v);
}
std::string DecimalSignName(uint32_t v) {
    return name(family("DW_DS", kDecimalSigns), v);
}
std::string AccessibilityName(uint32_t v) {
    return name(family("DW_ACCESS", kAccessibilities), v);
}
std::string VisibilityName(uint32_t v) {
    return name(family("DW_VIS", kVisibilities), v);
}
std::string VirtualityName(uint32_t v) {
    return name(family("DW_VIRTUALITY", kVirtualities), v);
}
std::string LanguageName(uint32_t v) {
    return name(family("DW_LANG", kLanguages, 0x8000, 0xFFFF), v);
}
std::string IdentifierCaseName(uint32_t v) {
    return name(family("DW_ID", kIdentifierCases), v);
}
std::string CallingConventionName(uint32_t v) {
    return name(family("DW_CC", kCallingConventions, 0x40, 0xFF), v);
}
std::string InlineName(uint32_t v) {
    return name(family("DW_INL", kInlines), v);
}
std::string OrderingName(uint32_t v) {
    return name(family("DW_ORD", kOrderings), v);
}
std::string DiscriminantName(uint32_t v) {
    return name(family("DW_DSC", kDiscriminants), v);
}
std::string LineStandardOpcodeName(uint32_t v) {
    return name(family("DW_LNS", kLineStandardOpcodes), v);
}
std::string LineExtendedOpcodeName(uint32_t v) {
    return name(family("DW_LNE", kLineExtendedOpcodes, 0x80, 0xFF), v);
}
std::string MacroInfoName(uint32_t v) {
    return name(family("DW_MACINFO", kMacroInfos), v);
}
std::string CallFrameInstructionName(uint32_t v) {
    return name(family("DW_CFA", kCallFrameInstructions, 0x1C, 0x3F), v);
}
std::string RegisterRuleName(uint32_t v) {
    return name(family("DW_CFA_RR", kRegisterRules), v);
}

std::string BaseTypeEncodingShortName(uint32_t v) {
    return word(kBaseTypeEncodingWords, v, BaseTypeEncodingName);
}
std::string AccessibilityShortName(uint32_t v) {
    return word(kAccessibilityWords, v, AccessibilityName);
}
std::string VirtualityShortName(uint32_t v) {
    return word(kVirtualityWords, v, VirtualityName);
}
std::string LanguageShortName(uint32_t v) {
    return word(kLanguageWords, v, LanguageName);
}
std::string InlineShortName(uint32_t v) {
    return word(kInlineWords, v, InlineName);
}

} // namespace DebugInfoDB
